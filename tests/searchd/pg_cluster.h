// A private PostgreSQL cluster for the tests: initdb and pg_ctl in a temporary folder,
// listening on 127.0.0.1 on a free port, ended and removed afterwards. PostgreSQL refuses to
// run as root, so under root (as in CI) the server runs as the "postgres" account (or
// "nobody") that owns the folder.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::searchd::test {

class PgCluster {
public:
    PgCluster() = default;
    ~PgCluster() { Stop(true); }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // False with the reason when no PostgreSQL server programs are installed or the cluster
    // does not start.
    bool Start(std::string* err) {
        m_bin = FindBin();
        if (m_bin.empty()) {
            *err = "no PostgreSQL server programs (initdb) installed";
            return false;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-pg-XXXXXX");
        if (!mkdtemp(pattern.data())) {
            *err = "cannot make a folder for the cluster";
            return false;
        }
        m_dir = pattern;
        m_uid = getuid();
        m_gid = getgid();
        if (m_uid == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) pw = getpwnam("nobody");
            if (!pw) {
                *err = "running as root and no account to run PostgreSQL as";
                return false;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            if (chown(m_dir.c_str(), m_uid, m_gid) != 0) {
                *err = "cannot hand the cluster folder to the server's account";
                return false;
            }
        }
        if (Run({m_bin + "/initdb", "-D", m_dir + "/data", "-U", "orvanta", "--auth=trust",
                 "--locale=C.UTF-8", "-E", "UTF8", "--no-sync"}) != 0) {
            *err = "initdb failed";
            return false;
        }
        m_port = FreePort();
        if (!Resume()) {
            *err = "the PostgreSQL server did not start";
            return false;
        }
        return true;
    }

    // Stops the server (the data stays); Resume starts it again on the same port.
    bool Pause() {
        return Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"}) ==
               0;
    }
    bool Resume() {
        const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(m_port) +
                                    " -k " + m_dir + " -c fsync=off -c full_page_writes=off";
        return Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-o", options, "-l",
                    m_dir + "/server.log", "-w", "start"}) == 0;
    }

    void Stop(bool remove) {
        if (m_dir.empty()) return;
        if (m_port) Pause();
        m_port = 0;
        if (remove) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

    int Port() const { return m_port; }
    std::string Address(const std::string& database = "postgres") const {
        return "postgresql://orvanta@127.0.0.1:" + std::to_string(m_port) + "/" + database;
    }

private:
    static std::string FindBin() {
        for (const char* pattern :
             {"/usr/lib/postgresql/15/bin/initdb", "/usr/lib/postgresql/*/bin/initdb"}) {
            glob_t g;
            if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
                std::string path = g.gl_pathv[g.gl_pathc - 1];
                globfree(&g);
                return path.substr(0, path.size() - 7);
            }
            globfree(&g);
        }
        return {};
    }

    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        close(fd);
        return port;
    }

    // Runs a server program as the cluster's account, its output discarded.
    int Run(const std::vector<std::string>& args) const {
        const pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            if (getuid() == 0 && (setgid(m_gid) != 0 || setuid(m_uid) != 0)) _exit(126);
            if (chdir(m_dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_bin;
    std::string m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
};

}  // namespace orvanta::searchd::test
