// nginx as a real HTTP(S) peer: configuration in the scratch folder, all of
// nginx's own paths (pid, logs, the five temp folders) pointed into it.
#include "NginxPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "TestPeer.h"

namespace {

// Runs nginx on a configuration written for one test. Start fills in the peer's folders and ports,
// Config turns them into text, and the process is then started and waited for. A free port comes
// from binding a socket to port 0, reading back what the kernel chose and closing the socket
// again. Stop needs only the pid that Start stored.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Reads dir, www, put and both ports from the peer, so they have to be set before the call.
// serverExtra is pasted in unchanged and must consist of complete directives.
std::string Config(const NginxPeer& p, const std::string& cert, const std::string& key,
                   const std::string& serverExtra) {
    const std::string& d = p.dir;
    std::ostringstream c;
    // With daemon off nginx stays the process that was started, so the stored pid is the one to
    // stop. A PUT to /put/a/b.txt lands in put/a/b.txt, and create_full_put_path makes the folder
    // a on the way.
    c << "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\n"
      << "pid " << d << "/nginx.pid;\nerror_log stderr notice;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      // The types the tests read, so that no file of the peer's installation is needed.
      << "    types { text/html html; text/plain txt; application/json json; }\n"
      << "    default_type application/octet-stream;\n"
      << "    access_log " << d << "/access.log;\n    sendfile on;\n"
      << "    client_body_temp_path " << d << "/tmp/body;\n    proxy_temp_path " << d << "/tmp/proxy;\n"
      << "    fastcgi_temp_path " << d << "/tmp/fastcgi;\n    uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
      << "    scgi_temp_path " << d << "/tmp/scgi;\n"
      << "    server {\n"
      << "        listen 127.0.0.1:" << p.httpPort << ";\n"
      << "        listen 127.0.0.1:" << p.httpsPort << " ssl;\n"
      << "        server_name localhost;\n"
      << "        ssl_certificate " << cert << ";\n        ssl_certificate_key " << key << ";\n"
      << "        root " << p.www << ";\n"
      << serverExtra
      << "        location / { }\n"
      // A no-op filter drops Content-Length, so HTTP/1.1 answers are chunked.
      << "        location /chunked/ {\n            alias " << p.www << "/;\n"
      << "            sub_filter_types *;\n            sub_filter 'zzzz-never' '';\n"
      << "            sub_filter_once off;\n        }\n"
      << "        location /put/ {\n            alias " << p.put << "/;\n"
      << "            dav_methods PUT DELETE;\n            create_full_put_path on;\n"
      << "            dav_access user:rw group:r all:r;\n            client_max_body_size 200m;\n        }\n"
      << "        location /post/ {\n            client_max_body_size 10m;\n"
      << "            default_type text/plain;\n            return 200 \"posted\\n\";\n        }\n"
      << "    }\n}\n";
    return c.str();
}

} // namespace

bool NginxPeer_Start(NginxPeer* peer, const std::string& dir, const std::string& certFile,
                     const std::string& keyFile, uint16_t httpPort, uint16_t httpsPort,
                     const std::string& serverExtra) {
    *peer = NginxPeer{};
    // The reset has dropped any earlier pid, so a running peer must be stopped before it is
    // started again.
    peer->dir = dir;
    std::string nginx = TestPeer_FindProgram("nginx");
    if (nginx.empty()) {
        peer->error = "nginx is not installed";
        return false;
    }
    peer->www = dir + "/www";
    peer->put = dir + "/put";
    mkdir(peer->www.c_str(), 0755);
    mkdir(peer->put.c_str(), 0755);
    // nginx makes the five temp folders itself, but not their parent.
    mkdir((dir + "/tmp").c_str(), 0755);
    peer->httpPort = httpPort ? httpPort : FreePort();
    peer->httpsPort = httpsPort ? httpsPort : FreePort();
    // One server block listens on both, so they must differ. This also holds for ports from the
    // caller: 8080 given twice keeps HTTP on 8080 and moves HTTPS to a free port.
    while (peer->httpsPort == peer->httpPort)
        peer->httpsPort = FreePort();
    std::string conf = dir + "/nginx.conf";
    TestPeer_WriteFile(conf, Config(*peer, certFile, keyFile, serverExtra));
    peer->pid = TestPeer_Start({nginx, "-p", dir, "-c", conf}, dir + "/nginx.log");
    if (peer->pid < 0) {
        peer->error = "nginx could not be started";
        return false;
    }
    if (!TestPeer_WaitTcp(peer->httpPort, 3000) || !TestPeer_WaitTcp(peer->httpsPort, 3000)) {
        peer->error = "nginx did not answer: " + TestPeer_ReadFile(dir + "/nginx.log");
        NginxPeer_Stop(peer);
        return false;
    }
    return true;
}

void NginxPeer_Stop(NginxPeer* peer) {
    // The pid is negative after a failed start or an earlier Stop, and then there is nothing to
    // stop.
    if (peer->pid > 0) TestPeer_Stop(peer->pid);
    peer->pid = -1;
}
