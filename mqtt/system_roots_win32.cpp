/*
 * Parses the certificates of the Windows ROOT store from their DER bytes into the context's store.
 */
#include "mqtt/system_roots.h"

#include <windows.h>
#include <wincrypt.h>

namespace korvex::mqtt {

bool LoadSystemRoots(SSL_CTX *context) {
    const HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (!roots) return false;
    X509_STORE *trusted = SSL_CTX_get_cert_store(context);
    bool added = false;
    // Each call frees the certificate passed in, so a finished loop leaves none to release.
    for (const CERT_CONTEXT *root = CertEnumCertificatesInStore(roots, nullptr); root;
         root = CertEnumCertificatesInStore(roots, root)) {
        const unsigned char *der = root->pbCertEncoded;
        if (X509 *certificate = d2i_X509(nullptr, &der, static_cast<long>(root->cbCertEncoded))) {
            // The store takes its own reference. The call stands before || so that it runs after
            // earlier successes too.
            added = X509_STORE_add_cert(trusted, certificate) == 1 || added;
            X509_free(certificate);
        }
    }
    CertCloseStore(roots, 0);
    return added;
}

}  // namespace korvex::mqtt
