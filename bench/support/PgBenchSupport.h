// Raw libpq handles for the benchmark programs that run on the PostgreSQL server: a connection
// to a database of the environment's server (PGHOST, PGPORT, PGUSER), closed when it goes.
//
// Header-only, included by one program each; connectRaw() throws std::runtime_error with
// libpq's message.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>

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

}  // namespace fmdbbench
