// The dataset's filter condition.
//
// Pending: the expression parser and its node tree. Until they are in place
// Parse accepts only an empty text and refuses any other as an illegal
// filter expression, so a filter is never silently ignored.
#include "base/MemData.h"

namespace ostrix {

TCondition::TCondition(TData* owner, std::string text) : Owner(owner), Text(std::move(text)) {}

TCondition::~TCondition() {
  if (Root) FreeNodes();
}

TFieldDesc* TCondition::FindField(std::string_view name) { return Owner->FindField(name); }

void TCondition::Parse() {
  FreeNodes();
  if (!Text.empty()) RaiseError();
}

void TCondition::FreeNodes() {
  Nodes = nullptr;
  Root = nullptr;
}

void TFilter::RaiseError() { throw Exception("Illegal filter expression"); }

}  // namespace ostrix
