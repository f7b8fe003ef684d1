// SAPooledConnection: a shared handle on a connection that a pool lends out. Copies share the
// connection; the connection stays valid while any handle to it exists. Null when empty.
#pragma once

#include <cstddef>
#include <memory>

#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAExport.h"

class SQLAPI_EXPORT SAPooledConnection {
public:
    SAPooledConnection() = default;
    SAPooledConnection(std::nullptr_t) {}
    explicit SAPooledConnection(std::shared_ptr<SAConnection> connection)
        : m_pConnection(std::move(connection)) {}

    SAConnection* ptr() const { return m_pConnection.get(); }
    SAConnection* operator->() const { return m_pConnection.get(); }
    operator SAConnection*() const { return m_pConnection.get(); }
    const std::shared_ptr<SAConnection>& shared() const { return m_pConnection; }

private:
    std::shared_ptr<SAConnection> m_pConnection;
};
