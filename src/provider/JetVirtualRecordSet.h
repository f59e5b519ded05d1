// The record set of an Access file's connection (JetVirtualRecordSet.cpp).
#pragma once

#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/DescriptorOf.h"

namespace ostrix {

class TJetVirtualRecordSet : public TCRVirtualRecordSet {
public:
  OSTRIX_CLASS(TJetVirtualRecordSet, TCRVirtualRecordSet,
               TClassImpl<TJetVirtualRecordSet, DescriptorOf<TCRVirtualRecordSet>>)

  void CreateCommand() override;
  // A generic Access connection is replaced by its engine connection.
  void SetConnection(TCRConnection* value) override;
  // The base's description; column names made from the text show the
  // function words the command quoted as the user wrote them.
  void InternalInitFieldDescs() override;
  // Property 89 is accepted and ignored (reads False).
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;
};

}  // namespace ostrix
