// Raw libpq for the benchmark programs that run on the PostgreSQL server: a connection to a
// database of the environment's server (PGHOST, PGPORT, PGUSER), closed when it goes, a statement
// run, a raw binary COPY of alarm rows, and the library's configuration for a database there.
//
// Header-only, included by one program each; the raw calls throw std::runtime_error with
// libpq's message.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/BenchSupport.h"

namespace fmdbbench {

struct PgConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using RawPgConn = std::unique_ptr<PGconn, PgConnCloser>;

inline RawPgConn connectRaw(const std::string& database) {
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {database.c_str(), nullptr};
    RawPgConn conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the server: ") +
                                 PQerrorMessage(conn.get()));
    return conn;
}

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using RawResult = std::unique_ptr<PGresult, ResultClearer>;

inline void rawExec(PGconn* conn, const std::string& sql) {
    RawResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn));
}

inline void putInt(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Raw COPY ... FROM STDIN (FORMAT binary) of the first count rows in autocommit, sent 256 KiB at
// a time.
template <typename Int>
void copyRaw(PGconn* conn, const std::string& table, const AlarmBuffers<Int>& rows, int count) {
    RawResult started(PQexec(conn, ("COPY " + table + " FROM STDIN (FORMAT binary)").c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN)
        throw std::runtime_error(PQerrorMessage(conn));
    std::string buffer;
    static const char kHeader[] = "PGCOPY\n\377\r\n";
    buffer.append(kHeader, sizeof kHeader);
    putInt(buffer, 0, 4);
    putInt(buffer, 0, 4);
    for (int i = 0; i < count; ++i) {
        putInt(buffer, 4, 2);
        putInt(buffer, 4, 4);
        putInt(buffer, static_cast<std::uint32_t>(rows.m_vecNe[i]), 4);
        putInt(buffer, 4, 4);
        putInt(buffer, static_cast<std::uint32_t>(rows.m_vecSeverity[i]), 4);
        putInt(buffer, static_cast<std::uint32_t>(rows.m_vecFdn[i].size()), 4);
        buffer += rows.m_vecFdn[i];
        putInt(buffer, static_cast<std::uint32_t>(rows.m_vecInfo[i].size()), 4);
        buffer += rows.m_vecInfo[i];
        if (buffer.size() >= 256 * 1024) {
            PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size()));
            buffer.clear();
        }
    }
    putInt(buffer, 0xFFFF, 2);
    PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size()));
    PQputCopyEnd(conn, nullptr);
    RawResult done(PQgetResult(conn));
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(PQerrorMessage(conn));
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
}

// The library's configuration for a pool BENCHDB of at most connections on the database of the
// environment's server, with the trace at level 3.
inline std::string pgPoolConfig(const std::string& database, int connections = 5) {
    const char* host = std::getenv("PGHOST");
    const char* port = std::getenv("PGPORT");
    const char* user = std::getenv("PGUSER");
    return "[/orvo/ifms/fmdb/config]\nconnection = " + std::to_string(connections) +
           "\nminconnection = 1\nkeepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\n"
           "dbsection = alarm\n\n[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
           "[dbserver:BENCHDB]\ntype = postgresql\nlib = pq\nserviceName = " +
           database + "\nuser = " + (user ? user : "") + "\nserverName = " + (host ? host : "") +
           "\nserverPort = " + (port ? port : "") +
           "\n\n[system]\nlocalDBServerName = BENCHDB\n\n" + traceConfig(3);
}

}  // namespace fmdbbench
