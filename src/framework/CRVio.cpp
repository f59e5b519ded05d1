/*
 * Copies and compares the transport option sets, and guards a handler's client list with its
 * mutex. Each AssignTo first resolves the destination to its own type and writes no field before
 * that succeeds; otherwise the call passes to TPersistent::AssignTo. A new option has to be added
 * to AssignTo by hand, and to Equals where it should count as a difference.
 */
#include "framework/CRVio.h"

namespace ostrix {

namespace {

// The option sets other than the HTTP one accept a destination only when
// its class carries exactly their own class name (a differently named
// descendant is refused).
template <class T>
T* ExactDestination(TPersistent* dest) {
  // The null test must precede ClassName. Null, another class name and a failed cast all end as
  // nullptr, so callers need only one check.
  if (dest == nullptr || dest->ClassName() != T::Class.ClassName()) return nullptr;
  return dynamic_cast<T*>(dest);
}

}  // namespace

// ---- TProxyOptions

bool TProxyOptions::Equals(const TProxyOptions* other) const {
  return other != nullptr && Hostname == other->Hostname && Port == other->Port && Username == other->Username &&
         Password == other->Password && SocksVersion == other->SocksVersion;
}

void TProxyOptions::AssignTo(TPersistent* dest) const {
  TProxyOptions* d = ExactDestination<TProxyOptions>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
  d->SocksVersion = SocksVersion;
  // Copied although Equals ignores it: two objects that differ only in ResolveDNS compare equal,
  // yet assigning one to the other still changes it.
  d->ResolveDNS = ResolveDNS;
}

// ---- THttpOptions

bool THttpOptions::Equals(const THttpOptions* other) const {
  return other != nullptr && Url == other->Url && Username == other->Username && Password == other->Password &&
         TrustServerCertificate == other->TrustServerCertificate;
}

void THttpOptions::AssignTo(TPersistent* dest) const {
  // Unlike ExactDestination, this lets descendants through; they receive only the fields listed
  // here.
  THttpOptions* d = IsObjectOfClassName(dest, "THttpOptions") ? dynamic_cast<THttpOptions*>(dest) : nullptr;
  if (!d) return TPersistent::AssignTo(dest);
  d->Enabled = Enabled;
  d->Url = Url;
  d->Username = Username;
  d->Password = Password;
  d->TrustServerCertificate = TrustServerCertificate;
  // Copies the proxy's contents, not the pointer, so each object keeps its own proxy object. When
  // either side has none, the destination's pointer stays as it is.
  if (ProxyOptions && d->ProxyOptions) d->ProxyOptions->Assign(ProxyOptions);
}

// ---- TSSLOptions

bool TSSLOptions::Equals(const TSSLOptions* other) const {
  // The null test comes first, so the short-circuit keeps the other comparisons from dereferencing
  // a null pointer.
  return other != nullptr && Enabled == other->Enabled && CA == other->CA && Cert == other->Cert &&
         Key == other->Key && Cipher == other->Cipher &&
         IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == other->TrustServerCertificate;
}

void TSSLOptions::AssignTo(TPersistent* dest) const {
  TSSLOptions* d = ExactDestination<TSSLOptions>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->Enabled = Enabled;
  d->CA = CA;
  d->Cert = Cert;
  d->Key = Key;
  d->Cipher = Cipher;
  d->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  d->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  d->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  d->TrustServerCertificate = TrustServerCertificate;
}

// ---- TSSHOptions

void TSSHOptions::AssignTo(TPersistent* dest) const {
  // This set has no Equals, so a caller that must notice a change compares the fields itself.
  TSSHOptions* d = ExactDestination<TSSHOptions>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->Enabled = Enabled;
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
  d->ClientKey = ClientKey;
  d->ClientKeyPassword = ClientKeyPassword;
  d->ServerKey = ServerKey;
  d->Path = Path;
}

// ---- I/O handler

std::vector<TObject*> TCRIOHandler::Clients() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The copy is made while the lock is held, so the caller can walk it without locking. It is a
  // snapshot: clients registered later do not appear, and it does not keep the objects alive.
  return clients_;
}

void TCRIOHandlerUtils::RegisterClient(TCRIOHandler* handler, TObject* client) {
  std::lock_guard<std::mutex> guard(handler->lock_);
  // No duplicate check: registering the same client twice gives two entries.
  handler->clients_.push_back(client);
}

}  // namespace ostrix
