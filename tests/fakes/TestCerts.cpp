// Test CA and server certificates made at test time with the openssl program.
#include "TestCerts.h"

#include <unistd.h>

#include "TestPeer.h"

// Builds throwaway certificates for TLS tests by writing this shell script into the caller's
// folder, running it there and handing back the resulting paths. The script makes two self-signed
// CAs, then signs one server key's requests in different ways, so each certificate has a single
// reason to be accepted or refused. The expired one goes through "openssl ca" with its small
// database, because that command takes explicit start and end dates and so allows a validity
// wholly in the past. TestCerts_Make relies on "set -e": the first failing command ends the script
// with a non-zero status.
static const char SCRIPT[] = R"SH(set -e
EC="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $EC -keyout ca.key -out ca.crt -days 3 -subj "/CN=Ormu Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -x509 $EC -keyout other-ca.key -out other-ca.crt -days 3 -subj "/CN=Other Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req $EC -keyout srv.key -out srv.csr -subj "/CN=localhost"
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' > srv.ext
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:wrong.example\n' > wrong.ext
openssl req -new -key srv.key -out wrong.csr -subj "/CN=wrong.example"
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -set_serial 0x2001 -days 2 -extfile srv.ext -out srv.crt
openssl x509 -req -in wrong.csr -CA ca.crt -CAkey ca.key -set_serial 0x2002 -days 2 -extfile wrong.ext -out wrong.crt
openssl x509 -req -in srv.csr -CA other-ca.crt -CAkey other-ca.key -set_serial 0x2003 -days 2 -extfile srv.ext -out unknown.crt
mkdir -p ca-db/new; : > ca-db/index.txt; echo 4000 > ca-db/serial
cat > ca-db/ca.cnf <<'CNF'
[ ca ]
default_ca = tca
[ tca ]
dir = ./ca-db
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
default_md = sha256
policy = pol
unique_subject = no
[ pol ]
commonName = supplied
CNF
openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.crt -keyfile ca.key -in srv.csr \
  -extfile srv.ext -startdate 20200101000000Z -enddate 20200102000000Z -out expired.crt
)SH";

bool TestCerts_Make(const std::string& dir, TestCerts* out) {
    *out = TestCerts{};
    out->dir = dir;
    TestPeer_WriteFile(dir + "/make.sh", SCRIPT);
    // The script uses relative names, so the cd decides where its files land; both output streams
    // go to make.log.
    int rc = TestPeer_Run("cd '" + dir + "' && sh make.sh > make.log 2>&1");
    // The log is read before rc is looked at, so a failed make still returns what openssl printed.
    out->log = TestPeer_ReadFile(dir + "/make.log");
    out->caCert = dir + "/ca.crt";
    out->caKey = dir + "/ca.key";
    out->serverKey = dir + "/srv.key";
    out->serverCert = dir + "/srv.crt";
    out->wrongHostCert = dir + "/wrong.crt";
    out->expiredCert = dir + "/expired.crt";
    out->unknownCaCert = dir + "/unknown.crt";
    if (rc != 0) return false;
    // A zero status alone is not enough: each file listed here must also be readable before the
    // caller gets true.
    for (const std::string* f : {&out->caCert, &out->serverKey, &out->serverCert, &out->wrongHostCert,
                                 &out->expiredCert, &out->unknownCaCert})
        if (access(f->c_str(), R_OK) != 0) return false;
    return true;
}
