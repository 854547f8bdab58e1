// A throwaway PostgreSQL cluster for the tests: initdb into a temporary
// folder, a server listening on a unix socket in that folder only (no TCP
// port), stopped and removed afterwards. The server refuses to run as root,
// so under root (as in CI) the cluster belongs to the "postgres" user and its
// programs run through runuser.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

class TPgCluster {
public:
    TPgCluster() = default;
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;
    ~TPgCluster() { Stop(); }

    // The folder of initdb and pg_ctl: LMR_PG_BINDIR, else the newest
    // /usr/lib/postgresql/N/bin, else whatever PATH finds.
    static std::string FindBinDir() {
        if (const char* dir = std::getenv("LMR_PG_BINDIR"); dir != nullptr && *dir != '\0') return dir;
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
                found.push_back(entry.path() / "bin");
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::stoi(a.parent_path().filename().string()) <
                   std::stoi(b.parent_path().filename().string());
        });
        return found.empty() ? std::string() : found.back().string();
    }

    // Starts the cluster; false with the reason (and the logs) in error.
    bool Start(std::string& error) {
        const std::string bin = FindBinDir();
        const std::string initdb = bin.empty() ? "initdb" : bin + "/initdb";
        const std::string pgctl = bin.empty() ? "pg_ctl" : bin + "/pg_ctl";
        char pattern[] = "/tmp/lmr-pg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "cannot create a folder for the cluster";
            return false;
        }
        FDir = pattern;
        FAsPostgres = geteuid() == 0;
        FPgCtl = pgctl;
        if (FAsPostgres && std::system(("chown postgres: " + FDir).c_str()) != 0) {
            error = "cannot hand " + FDir + " to the postgres user (is there one?)";
            return false;
        }
        const std::string data = FDir + "/data";
        if (Run(initdb + " -D " + data + " -A trust -U lmr -E UTF8 --locale=C --no-sync > " + FDir +
                "/initdb.log 2>&1") != 0) {
            error = "initdb failed: " + Slurp(FDir + "/initdb.log");
            return false;
        }
        // Unix socket only; durability is worth nothing to a cluster that is
        // removed after the run.
        if (Run(pgctl + " -D " + data + " -l " + FDir + "/server.log -w -t 60 -o \"-k " + FDir +
                " -c listen_addresses='' -c fsync=off -c full_page_writes=off -c synchronous_commit=off\"" +
                " start > " + FDir + "/pg_ctl.log 2>&1") != 0) {
            error = "the server did not start: " + Slurp(FDir + "/pg_ctl.log") + Slurp(FDir + "/server.log");
            return false;
        }
        FStarted = true;
        FConnInfo = "host=" + FDir + " user=lmr dbname=postgres";
        return true;
    }

    // Stops the server and removes the folder; nothing when not started.
    void Stop() noexcept {
        if (FStarted) Run(FPgCtl + " -D " + FDir + "/data -m immediate -w stop > /dev/null 2>&1");
        FStarted = false;
        if (!FDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(FDir, ec);
            FDir.clear();
        }
    }

    // Leaves the cluster running for another process to stop (see Adopt).
    void Detach() noexcept {
        FStarted = false;
        FDir.clear();
    }

    const std::string& ConnInfo() const noexcept { return FConnInfo; }
    const std::string& Dir() const noexcept { return FDir; }
    // Takes over a cluster another process started (its folder), to stop it.
    void Adopt(const std::string& dir) {
        FDir = dir;
        FStarted = true;
        FAsPostgres = geteuid() == 0;
        const std::string bin = FindBinDir();
        FPgCtl = bin.empty() ? "pg_ctl" : bin + "/pg_ctl";
    }

private:
    int Run(const std::string& command) const noexcept {
        const std::string line =
            FAsPostgres ? "runuser -u postgres -- sh -c '" + Escaped(command) + "'" : command;
        return std::system(line.c_str());
    }
    static std::string Escaped(const std::string& s) {
        std::string out;
        for (char c : s)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }
    static std::string Slurp(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string FDir;
    std::string FPgCtl;
    std::string FConnInfo;
    bool FAsPostgres = false;
    bool FStarted = false;
};
