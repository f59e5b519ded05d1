// Transport option sets of a connection (HTTP tunnel, proxy, SSL, SSH) and
// the I/O handler a connection may be attached to. The framework stores,
// copies and compares these settings; no component of the system opens a
// transport with them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Persistent.h"

namespace ostrix {

enum TCRSocksVersion : uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };

class TProxyOptions : public TPersistent {
public:
  OSTRIX_CLASS(TProxyOptions, TPersistent, TClassDesc)

  // Equal when host, port, user name, password and SOCKS version are
  // (ResolveDNS does not count); false for no other object.
  bool Equals(const TProxyOptions* other) const;

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;

protected:
  // Copies every member into an object whose class is named exactly
  // "TProxyOptions"; any other destination raises the assignment error.
  void AssignTo(TPersistent* dest) const override;
};

class THttpOptions : public TPersistent {
public:
  OSTRIX_CLASS(THttpOptions, TPersistent, TClassDesc)

  // Equal when URL, user name, password and TrustServerCertificate are
  // (Enabled and the nested proxy do not count); false for no other object.
  bool Equals(const THttpOptions* other) const;

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;
  // Not owned; absent in the objects that connections create.
  TProxyOptions* ProxyOptions = nullptr;

protected:
  // Copies into any THttpOptions or descendant (the nested proxy options too
  // when both have one); any other destination raises the assignment error.
  void AssignTo(TPersistent* dest) const override;
};

class TSSLOptions : public TPersistent {
public:
  OSTRIX_CLASS(TSSLOptions, TPersistent, TClassDesc)

  // Equal when every member is; false for no other object.
  bool Equals(const TSSLOptions* other) const;

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;

protected:
  // Into an object whose class is named exactly "TSSLOptions" only.
  void AssignTo(TPersistent* dest) const override;
};

class TSSHOptions : public TPersistent {
public:
  OSTRIX_CLASS(TSSHOptions, TPersistent, TClassDesc)

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;

protected:
  // Into an object whose class is named exactly "TSSHOptions" only.
  void AssignTo(TPersistent* dest) const override;
};

// An I/O handler a client of the framework may attach to a connection (the
// connection's IOHandler); it keeps the list of its client objects. None is
// attached inside the system.
class TCRIOHandler : public TObject {
public:
  OSTRIX_CLASS(TCRIOHandler, TObject, TClassDesc)

  std::vector<TObject*> Clients() const;

private:
  friend class TCRIOHandlerUtils;
  mutable std::mutex lock_;
  std::vector<TObject*> clients_;
};

class TCRIOHandlerUtils {
public:
  // Appends client to the handler's list of clients.
  static void RegisterClient(TCRIOHandler* handler, TObject* client);
};

}  // namespace ostrix
