// The certificates the system trusts, for a broker's certificate when no CA
// file is given: OpenSSL's default places on Linux (Debian's
// /etc/ssl/certs), the Windows ROOT certificate store, which OpenSSL does not
// read itself (system_roots_posix.cpp, system_roots_win32.cpp).
#pragma once

#include <openssl/ssl.h>

namespace korvex::mqtt {

// Whether any trusted certificate was added to `context`.
bool LoadSystemRoots(SSL_CTX *context);

}  // namespace korvex::mqtt
