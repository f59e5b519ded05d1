/*
 * Pins down the defaults, equality and assignment of the proxy, SSL, HTTP and SSH option sets,
 * then client registration on an IO handler and the error of an unbound library routine. Equality
 * and assignment do not cover the same members: the proxy's ResolveDNS and the HTTP set's Enabled
 * are copied by Assign but ignored by Equals. A change to either method therefore has to be
 * checked against both tables of cases and the assignment test.
 */
#include "framework/CRVio.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/CRLibraryStub.h"
#include "platform/Exceptions.h"

namespace ostrix {
namespace {

TEST(CRVio, Defaults) {
  TProxyOptions proxy;
  EXPECT_EQ(proxy.Hostname, "");
  EXPECT_EQ(proxy.Port, 0);
  EXPECT_EQ(proxy.SocksVersion, svNoSocks);
  EXPECT_TRUE(proxy.ResolveDNS);
  TSSLOptions ssl;
  EXPECT_FALSE(ssl.Enabled);
  EXPECT_FALSE(ssl.IgnoreServerCertificateValidity);
  EXPECT_FALSE(ssl.IgnoreServerCertificateConstraints);
  EXPECT_FALSE(ssl.IgnoreServerCertificateInsecurity);
  EXPECT_FALSE(ssl.TrustServerCertificate);
  THttpOptions http;
  EXPECT_FALSE(http.Enabled);
  EXPECT_FALSE(http.TrustServerCertificate);
  EXPECT_EQ(http.ProxyOptions, nullptr);
  TSSHOptions ssh;
  EXPECT_FALSE(ssh.Enabled);
  EXPECT_EQ(ssh.Port, 0);
}

// Which members take part in equality: each change either keeps the sets
// equal or makes them differ.
TEST(CRVio, Equality) {
  struct ProxyCase {
    std::function<void(TProxyOptions&)> change;
    bool equal;
  };
  // Each row changes one member of b while a keeps its defaults, so the result can be put down to
  // that member alone. Only the ResolveDNS row leaves the sets equal.
  const ProxyCase proxyCases[] = {
      {[](TProxyOptions& o) { o.ResolveDNS = false; }, true},
      {[](TProxyOptions& o) { o.Hostname = "h"; }, false},
      {[](TProxyOptions& o) { o.Port = 1; }, false},
      {[](TProxyOptions& o) { o.Username = "u"; }, false},
      {[](TProxyOptions& o) { o.Password = "p"; }, false},
      {[](TProxyOptions& o) { o.SocksVersion = svSocks4; }, false},
      {[](TProxyOptions& o) { o.Hostname = "H"; }, false},  // texts compare case-sensitively
  };
  for (const auto& c : proxyCases) {
    TProxyOptions a, b;
    a.Hostname = b.Hostname = "";
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal);
  }

  struct HttpCase {
    std::function<void(THttpOptions&)> change;
    bool equal;
  };
  // The HTTP options built in each pass are destroyed while nested lives on, so this relies on
  // THttpOptions not freeing what ProxyOptions points to.
  TProxyOptions nested;
  const HttpCase httpCases[] = {
      {[](THttpOptions& o) { o.Enabled = true; }, true},
      {[&](THttpOptions& o) { o.ProxyOptions = &nested; }, true},
      {[](THttpOptions& o) { o.Url = "u"; }, false},
      {[](THttpOptions& o) { o.Username = "u"; }, false},
      {[](THttpOptions& o) { o.Password = "p"; }, false},
      {[](THttpOptions& o) { o.TrustServerCertificate = true; }, false},
  };
  for (const auto& c : httpCases) {
    THttpOptions a, b;
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal);
  }

  // Every change here must break equality. Enabled counts for SSL, although it does not for HTTP.
  const std::function<void(TSSLOptions&)> sslChanges[] = {
      [](TSSLOptions& o) { o.Enabled = true; },
      [](TSSLOptions& o) { o.CA = "x"; },
      [](TSSLOptions& o) { o.Cert = "x"; },
      [](TSSLOptions& o) { o.Key = "x"; },
      [](TSSLOptions& o) { o.Cipher = "x"; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateValidity = true; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateConstraints = true; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateInsecurity = true; },
      [](TSSLOptions& o) { o.TrustServerCertificate = true; },
  };
  for (const auto& change : sslChanges) {
    TSSLOptions a, b;
    // Proves the two sets start equal, so the later difference can only come from the change.
    EXPECT_TRUE(a.Equals(&b));
    change(b);
    EXPECT_FALSE(a.Equals(&b));
  }

  TProxyOptions p;
  THttpOptions h;
  TSSLOptions s;
  // A null argument compares as different instead of raising.
  EXPECT_FALSE(p.Equals(nullptr));
  EXPECT_FALSE(h.Equals(nullptr));
  EXPECT_FALSE(s.Equals(nullptr));
}

// Adds nothing but a class of its own, to show that HTTP options may be assigned into a
// descendant. TMyProxyOptions is the counterpart for a set that refuses this.
class TMyHttpOptions : public THttpOptions {
public:
  OSTRIX_CLASS(TMyHttpOptions, THttpOptions, TClassDesc)
};
class TMyProxyOptions : public TProxyOptions {
public:
  OSTRIX_CLASS(TMyProxyOptions, TProxyOptions, TClassDesc)
};

// Returns the message of the EConvertError, or an empty text when the assignment succeeds. Any
// other exception passes through and fails the calling test.
std::string AssignError(TPersistent& dest, const TPersistent* source) {
  try {
    dest.Assign(source);
  } catch (const EConvertError& e) {
    return e.Message;
  }
  return "";
}

TEST(CRVio, Assignment) {
  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.CA = "ca";
  ssl.TrustServerCertificate = true;
  TSSLOptions sslCopy;
  sslCopy.Assign(&ssl);
  EXPECT_TRUE(sslCopy.Equals(&ssl));

  TSSHOptions ssh;
  ssh.Enabled = true;
  ssh.Port = 22;
  ssh.ClientKeyPassword = "kp";
  ssh.Path = "/p";
  TSSHOptions sshCopy;
  sshCopy.Assign(&ssh);
  EXPECT_TRUE(sshCopy.Enabled);
  EXPECT_EQ(sshCopy.Port, 22);
  EXPECT_EQ(sshCopy.ClientKeyPassword, "kp");
  EXPECT_EQ(sshCopy.Path, "/p");

  // HTTP options go into any descendant, with the nested proxy options when
  // both sides have them.
  TProxyOptions srcProxy, dstProxy;
  srcProxy.Hostname = "proxy";
  srcProxy.ResolveDNS = false;
  THttpOptions http;
  http.Enabled = true;
  http.Url = "url";
  http.ProxyOptions = &srcProxy;
  TMyHttpOptions myHttp;
  // The destination needs a nested object of its own, because the proxy values are expected to
  // arrive in dstProxy.
  myHttp.ProxyOptions = &dstProxy;
  myHttp.Assign(&http);
  EXPECT_TRUE(myHttp.Enabled);
  EXPECT_EQ(myHttp.Url, "url");
  EXPECT_EQ(dstProxy.Hostname, "proxy");
  // ResolveDNS is true by default, so false here proves it was copied.
  EXPECT_FALSE(dstProxy.ResolveDNS);

  // The other sets only into their exact class.
  TProxyOptions proxy;
  proxy.Port = 8080;
  TMyProxyOptions myProxy;
  EXPECT_EQ(AssignError(myProxy, &proxy), "Cannot assign a TProxyOptions to a TMyProxyOptions");
  // A refused assignment leaves the destination as it was: the port stays 0 and does not become
  // 8080.
  EXPECT_EQ(myProxy.Port, 0);
  TProxyOptions plainProxy;
  plainProxy.Assign(&myProxy);  // the source's class name does not matter
  EXPECT_EQ(plainProxy.Port, 0);

  EXPECT_EQ(AssignError(http, &ssl), "Cannot assign a TSSLOptions to a THttpOptions");
  EXPECT_EQ(AssignError(ssl, &http), "Cannot assign a THttpOptions to a TSSLOptions");
  EXPECT_EQ(AssignError(ssl, nullptr), "Cannot assign a null to a TSSLOptions");
}

TEST(CRVio, RegisterClient) {
  TCRIOHandler handler;
  TObject a, b;
  TCRIOHandlerUtils::RegisterClient(&handler, &a);
  TCRIOHandlerUtils::RegisterClient(&handler, &b);
  ASSERT_EQ(handler.Clients().size(), 2u);
  // Clients are kept in order of registration, so the second one sits at index 1.
  EXPECT_EQ(handler.Clients()[1], &b);
}

TEST(CRLibraryStub, TheUnboundRoutineRaises) {
  // The lock exists even though no library has been loaded and the handle is still null.
  ASSERT_NE(LateBoundLibraryLock, nullptr);
  EXPECT_FALSE(LateBoundLibraryLoaded);
  EXPECT_EQ(LateBoundLibraryHandle, nullptr);
  try {
    LateBoundProc();
    // Reached only if the call returns without raising.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Function is not linked");
  }
}

}  // namespace
}  // namespace ostrix
