// The driver registry: built-in engines by name, and the driver serving each client type.
#include "fmdb/platform/sqlapi/drivers/postgresql/factory.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/factory.h"

namespace sqlapi::driver {

Registry& Registry::instance() {
    // Built on the first call, and by one thread only even when several arrive together, so the
    // constructor needs no lock.
    static Registry registry;
    return registry;
}

Registry::Registry() {
    std::shared_ptr<Driver> sqlite = sqlapi::sqlite::makeDriver();
    // Both maps share the one driver object, whichever way it is looked up.
    m_mapByName["sqlite"] = sqlite;
    m_mapByClient[SA_SQLite_Client] = sqlite;
    std::shared_ptr<Driver> postgresql = sqlapi::postgresql::makeDriver();
    m_mapByName["postgresql"] = postgresql;
    m_mapByClient[SA_PostgreSQL_Client] = postgresql;
}

std::shared_ptr<Driver> Registry::find(SAClient_t client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapByClient.find(client);
    // The caller gets its own shared_ptr, which keeps the driver alive even if install() replaces
    // it afterwards.
    return it != m_mapByClient.end() ? it->second : nullptr;
}

std::shared_ptr<Driver> Registry::byName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapByName.find(name);
    return it != m_mapByName.end() ? it->second : nullptr;
}

std::shared_ptr<Driver> Registry::install(SAClient_t client, std::shared_ptr<Driver> driver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Driver> previous;
    auto it = m_mapByClient.find(client);
    if (it != m_mapByClient.end()) {
        // The old driver is handed back so the caller can reinstall it later. A null driver leaves
        // the client type without one, and the lookup by name is unaffected.
        previous = std::move(it->second);
        m_mapByClient.erase(it);
    }
    if (driver)
        m_mapByClient[client] = std::move(driver);
    return previous;
}

}  // namespace sqlapi::driver
