/*
 * Points the context at OpenSSL's default certificate locations; 1 means success.
 */
#include "mqtt/system_roots.h"

namespace korvex::mqtt {

bool LoadSystemRoots(SSL_CTX *context) { return SSL_CTX_set_default_verify_paths(context) == 1; }

}  // namespace korvex::mqtt
