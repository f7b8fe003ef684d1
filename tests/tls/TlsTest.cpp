// TLS to the server, on the throw-away TLS server of scripts/pg-tls.sh (tests/tls/CMakeLists.txt
// starts it): the server's identity checked by verify-full (its CA, its name, its dates, the CA's
// revocation list), TLS asked of a server without it, a role that logs in by its certificate, a
// pool over TLS through a server restart, and fmdbctl check over TLS; no password or key in any
// trace line, exception text or tool output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs scripts/pg-tls.sh command on the server's folder, with argument after it when given.
int tlsScript(const std::string& command, const std::string& argument = "",
              std::string* out = nullptr) {
    return fmdbtest::runCommand(
        std::string(FMDB_TLS_SCRIPT) + " " + command + " " + FMDB_TLS_DIR + " " + argument, out);
}

// The TLS server's settings, from the env file pg-tls.sh start wrote.
struct TlsServer {
    std::string m_strPort;
    std::string m_strCerts;
    std::string m_strPassword;
    std::string cert(const std::string& name) const { return m_strCerts + "/" + name; }
};

bool readServer(TlsServer& server) {
    std::istringstream lines(readFile(std::string(FMDB_TLS_DIR) + "/env"));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (line.rfind("export ", 0) == 0 && equals != std::string::npos)
            values[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
    server.m_strPort = values["FMDB_TLS_PORT"];
    server.m_strCerts = values["FMDB_TLS_CERTS"];
    server.m_strPassword = values["FMDB_TLS_PASSWORD"];
    return !server.m_strPort.empty() && !server.m_strCerts.empty();
}

template <typename F>
SAException caught(F&& f) {
    try {
        f();
    } catch (SAException& e) {
        return e;
    }
    ADD_FAILURE() << "no SAException";
    return SAException(SA_Library_Error, 0, "none");
}

// The connection's TLS as the server sees it: "" without TLS, else "<protocol> <cipher>".
std::string sessionTls(SAConnection& connection) {
    SACommand command(&connection,
                      "select coalesce(version, '') || ' ' || coalesce(cipher, '') from "
                      "pg_stat_ssl where pid = pg_backend_pid() and ssl");
    command.Execute();
    std::string tls;
    while (command.FetchNext())
        tls = command.Field(1).asString().str();
    return tls;
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A host name given to libpq is checked against the certificate but not looked up:
        // "localhost" reaches 127.0.0.1 and nothing else.
        ::setenv("PGHOSTADDR", "127.0.0.1", 1);
        ASSERT_TRUE(readServer(m_server))
            << "no TLS server in " << FMDB_TLS_DIR << " (CTest starts it as tls_server_start; by "
            << "hand: scripts/pg-tls.sh start " << FMDB_TLS_DIR << ")";
    }

    // Connects as user to the database alarms of the TLS server with these options.
    void connect(SAConnection& connection, const std::map<std::string, std::string>& options,
                 const std::string& user = "fmdb", const std::string& password = "") {
        connection.setOption("serverPort", SAString(m_server.m_strPort));
        connection.setOption("connectTimeoutMs", "10000");
        for (const auto& option : options)
            connection.setOption(SAString(option.first), SAString(option.second));
        connection.Connect("alarms", SAString(user), SAString(password), SA_PostgreSQL_Client);
    }

    std::map<std::string, std::string> verifyFull(const std::string& host = "localhost") const {
        return {{"serverName", host},
                {"sslmode", "verify-full"},
                {"sslrootcert", m_server.cert("ca.crt")}};
    }

    // The INI file of a pool on the TLS server as user, with the server entry's further lines.
    void writeConfig(const std::string& user, const std::string& entryLines,
                     const std::string& traceLevel = "2") {
        const std::string text =
            "[/orvo/ifms/fmdb/config]\nconnection = 2\nminconnection = 1\nkeepconnection = 1\n"
            "timeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n"
            "[dbserver:ALARMDB]\ntype = postgresql\nlib = pq\nserviceName = alarms\nuser = " +
            user + "\nserverName = localhost\nserverPort = " + m_server.m_strPort +
            "\nsslmode = verify-full\nsslrootcert = " + m_server.cert("ca.crt") + "\n" +
            entryLines + "[system]\nlocalDBServerName = ALARMDB\n[trace]\nlevel = " + traceLevel +
            "\nmodules = all\n";
        m_strConfig = m_dir.write("fmdb.ini", text);
        ::setenv("FMDB_CONFIG", m_strConfig.c_str(), 1);
        ::setenv("FMDB_TRACE_FILE", m_dir.file("fmdb.log").c_str(), 1);
    }

    // The password role's entry lines: its password in a 0600 file of the test's folder.
    std::string passwordEntry() const {
        return "password_file = " + m_dir.write("db.secret", m_server.m_strPassword + "\n") + "\n";
    }
    std::string certificateEntry(const std::string& key) const {
        return "sslcert = " + m_server.cert("client.crt") + "\nsslkey = " + key + "\n";
    }

    std::string fmdbctl(const std::string& args, int& status) {
        std::string out;
        status =
            fmdbtest::runCommand("cd " + m_dir.path() + " && " + FMDBCTL_PATH + " " + args, &out);
        return out;
    }

    TlsServer m_server;
    fmdbtest::TempDir m_dir;
    std::string m_strConfig;
};

struct IdentityCase {
    const char* m_pName;
    std::string m_strHost;
    std::string m_strRootCert;
    std::string m_strCrl;
    const char* m_pRefusal;  // null: connects
};

// verify-full connects only to the server that the CA vouches for, under the name it was given;
// a refusal says which check failed.
TEST_F(TlsTest, VerifyFullChecksTheServersCertificate) {
    const IdentityCase cases[] = {
        {"right CA and name", "localhost", "ca.crt", "", nullptr},
        {"revocation list without the server", "localhost", "ca.crt", "crl-empty.pem", nullptr},
        {"another CA", "localhost", "other-ca.crt", "", "not signed by a CA of sslrootcert"},
        {"address instead of the certificate's name", "127.0.0.1", "ca.crt", "",
         "does not match host name \"127.0.0.1\""},
        {"revoked by the CA", "localhost", "ca.crt", "crl-revoked.pem",
         "the server's certificate: certificate revoked"},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        std::map<std::string, std::string> options = verifyFull(c.m_strHost);
        options["sslrootcert"] = m_server.cert(c.m_strRootCert);
        if (!c.m_strCrl.empty())
            options["sslcrl"] = m_server.cert(c.m_strCrl);
        SAConnection connection(SA_PostgreSQL_Client);
        if (c.m_pRefusal == nullptr) {
            connect(connection, options);
            EXPECT_TRUE(contains(sessionTls(connection), "TLS")) << sessionTls(connection);
            continue;
        }
        const SAException refused = caught([&] { connect(connection, options); });
        EXPECT_EQ(refused.ErrClass(), SA_DBMS_API_Error);
        EXPECT_TRUE(contains(refused.ErrText().str(), c.m_pRefusal)) << refused.ErrText().str();
        EXPECT_FALSE(connection.isConnected());
    }
}

// Shows the expired twin of the server's certificate while it lives, and the valid one again
// on every way out.
class ExpiredCertificate {
public:
    ExpiredCertificate() { m_iStatus = tlsScript("certificate", "expired", &m_strOut); }
    ~ExpiredCertificate() { tlsScript("certificate", "valid"); }
    ExpiredCertificate(const ExpiredCertificate&) = delete;
    ExpiredCertificate& operator=(const ExpiredCertificate&) = delete;
    int m_iStatus;
    std::string m_strOut;
};

TEST_F(TlsTest, AnExpiredServerCertificateIsRefusedAsExpired) {
    {
        ExpiredCertificate expired;
        ASSERT_EQ(expired.m_iStatus, 0) << expired.m_strOut;
        SAConnection connection(SA_PostgreSQL_Client);
        const SAException refused = caught([&] { connect(connection, verifyFull()); });
        EXPECT_TRUE(
            contains(refused.ErrText().str(), "the server's certificate: certificate has expired"))
            << refused.ErrText().str();
    }
    SAConnection again(SA_PostgreSQL_Client);
    connect(again, verifyFull());
    EXPECT_TRUE(again.isAlive());
}

TEST_F(TlsTest, RequireAgainstAServerWithoutTlsIsRefused) {
    const char* plainPort = std::getenv("PGPORT");
    ASSERT_TRUE(plainPort != nullptr && *plainPort != '\0')
        << "the server of scripts/pg.sh is not in the environment (PGPORT)";
    for (const char* mode : {"require", "verify-full"}) {
        SCOPED_TRACE(mode);
        SAConnection connection(SA_PostgreSQL_Client);
        connection.setOption("serverName", "127.0.0.1");
        connection.setOption("serverPort", plainPort);
        connection.setOption("sslmode", mode);
        connection.setOption("sslrootcert", SAString(m_server.cert("ca.crt")));
        const SAException refused =
            caught([&] { connection.Connect("postgres", "fmdb", "", SA_PostgreSQL_Client); });
        EXPECT_TRUE(contains(refused.ErrText().str(), "server does not support SSL"))
            << refused.ErrText().str();
    }
}

struct CertificateRoleCase {
    const char* m_pName;
    const char* m_pCert;  // "": none
    const char* m_pKey;
    const char* m_pRefusal;  // null: connects
};

TEST_F(TlsTest, TheCertificateRoleLogsInWithItsKeyOnly) {
    const CertificateRoleCase cases[] = {
        {"certificate and key", "client.crt", "client.key", nullptr},
        {"no certificate", "", "", "connection requires a valid client certificate"},
        {"certificate without its key", "client.crt", "missing.key", "missing.key"},
        {"another key", "client.crt", "server.key", "private key"},
    };
    for (const CertificateRoleCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        std::map<std::string, std::string> options = verifyFull();
        if (*c.m_pCert != '\0') {
            options["sslcert"] = m_server.cert(c.m_pCert);
            options["sslkey"] = m_server.cert(c.m_pKey);
        }
        SAConnection connection(SA_PostgreSQL_Client);
        if (c.m_pRefusal == nullptr) {
            connect(connection, options, "fmdb_tls_cert");
            SACommand who(&connection, "select session_user");
            who.Execute();
            ASSERT_TRUE(who.FetchNext());
            EXPECT_EQ(who.Field(1).asString().str(), "fmdb_tls_cert");
            continue;
        }
        const SAException refused = caught([&] { connect(connection, options, "fmdb_tls_cert"); });
        EXPECT_TRUE(contains(refused.ErrText().str(), c.m_pRefusal)) << refused.ErrText().str();
    }
}

// The pool of the configuration, over TLS with the password role, goes on after the server's
// restart as over plain TCP; the password shows nowhere, also when the server refuses it.
TEST_F(TlsTest, APoolOverTlsSurvivesTheServersRestartAndNeverShowsThePassword) {
    writeConfig("fmdb_tls_pw", passwordEntry());
    fmdbtest::TraceCapture capture;
    using Orvofmdb::CDBMaintain;
    using Orvofmdb::CFMDBTools;
    ASSERT_EQ(CDBMaintain::instance()->Init(0), Orvofmdb::kFMDBSuccess) << readFile(m_strConfig);
    ASSERT_EQ(CFMDBTools::ExecuteSQL("drop table if exists tls_alarm", 1, false), 33000);
    ASSERT_EQ(CFMDBTools::ExecuteSQL("create table tls_alarm(id int)", 1, false), 33000);
    ASSERT_EQ(CFMDBTools::ExecuteSQL("insert into tls_alarm values(1)", 1, false), 33000);
    std::string out;
    ASSERT_EQ(tlsScript("restart", "", &out), 0) << out;
    EXPECT_EQ(CFMDBTools::ExecuteSQL("insert into tls_alarm values(2)", 1, false), 33000);
    CDBMaintain::destroy();

    SAConnection check(SA_PostgreSQL_Client);
    connect(check, verifyFull(), "fmdb_tls_pw", m_server.m_strPassword);
    EXPECT_FALSE(sessionTls(check).empty());
    SACommand count(&check, "select count(*) from tls_alarm");
    count.Execute();
    ASSERT_TRUE(count.FetchNext());
    EXPECT_EQ(count.Field(1).asLong(), 2);

    const std::string wrong = m_server.m_strPassword + "-wrong";
    SAConnection refused(SA_PostgreSQL_Client);
    const SAException e = caught([&] { connect(refused, verifyFull(), "fmdb_tls_pw", wrong); });
    EXPECT_TRUE(contains(e.ErrText().str(), "password authentication failed")) << e.ErrText().str();
    for (const std::string& secret : {m_server.m_strPassword, wrong}) {
        EXPECT_FALSE(contains(e.ErrText().str(), secret));
        EXPECT_FALSE(capture.anyContains(secret)) << capture.dump();
        EXPECT_FALSE(contains(readFile(m_dir.file("fmdb.log")), secret));
    }
}

// fmdbctl check names the TLS files (the key by its path), says that its connection is
// encrypted and how, and refuses a key that others can read; the password and the key's
// contents never appear.
TEST_F(TlsTest, FmdbctlCheckShowsTheTlsSettingsAndTheEncryption) {
    const std::string keyText = readFile(m_server.cert("client.key"));
    const std::string keyBody = keyText.substr(keyText.find('\n') + 1, 40);
    writeConfig("fmdb_tls_cert", certificateEntry(m_server.cert("client.key")));
    int status = -1;
    std::string out = fmdbctl("check", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "connection: encrypted, TLSv1.")) << out;
    EXPECT_TRUE(contains(out, m_server.cert("client.key"))) << out;
    EXPECT_TRUE(contains(out, m_server.cert("ca.crt"))) << out;
    EXPECT_TRUE(contains(out, "verify-full")) << out;
    EXPECT_FALSE(contains(out, keyBody)) << out;

    writeConfig("fmdb_tls_pw", passwordEntry());
    out = fmdbctl("check --json", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "\"encrypted\": true")) << out;
    EXPECT_TRUE(contains(out, "\"tlsCipher\": \"TLS_")) << out;
    EXPECT_FALSE(contains(out, m_server.m_strPassword)) << out;

    const std::string exposed = m_dir.write("exposed.key", keyText);
    ASSERT_EQ(::chmod(exposed.c_str(), 0640), 0);
    writeConfig("fmdb_tls_cert", certificateEntry(exposed));
    out = fmdbctl("check", status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(contains(out, "sslkey file of section [dbserver:ALARMDB]")) << out;
    EXPECT_FALSE(contains(out, keyBody)) << out;
    EXPECT_FALSE(contains(readFile(m_dir.file("fmdb.log")), keyBody));
}

}  // namespace
