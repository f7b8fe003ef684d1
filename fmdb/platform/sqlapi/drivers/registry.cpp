// The driver registry: the built-in SQLite engine, the engines loaded from their modules on first
// use, and the driver serving each client type.
#include "fmdb/platform/sqlapi/drivers/DriverModule.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/factory.h"

namespace sqlapi::driver {

namespace {

// The engines built as modules, with the client type each serves once loaded.
struct ModuleEngine {
    const char* m_pName;
    SAClient_t m_eClient;
};
constexpr ModuleEngine kModuleEngines[] = {{"postgresql", SA_PostgreSQL_Client}};

}  // namespace

Registry& Registry::instance() {
    // Built on the first call, and by one thread only even when several arrive together, so the
    // constructor needs no lock.
    static Registry registry;
    return registry;
}

Registry::Registry() {
    std::shared_ptr<Driver> sqlite = sqlapi::sqlite::makeDriver();
    m_mapByName["sqlite"] = sqlite;
    m_mapByClient[SA_SQLite_Client] = sqlite;
}

void Registry::loadModuleLocked(const char* name, SAClient_t client) const {
    if (!m_setTriedModules.insert(name).second)
        return;
    std::string error;
    std::shared_ptr<Driver> driver = loadDriverModule(name, error);
    if (!driver) {
        m_mapModuleErrors[client] = error;
        return;
    }
    m_mapByName[name] = driver;
    // A driver installed for the client before the module loaded stays in place.
    m_mapByClient.emplace(client, std::move(driver));
}

void Registry::loadModuleForClientLocked(SAClient_t client) const {
    for (const ModuleEngine& engine : kModuleEngines)
        if (engine.m_eClient == client)
            loadModuleLocked(engine.m_pName, engine.m_eClient);
}

std::shared_ptr<Driver> Registry::find(SAClient_t client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadModuleForClientLocked(client);
    auto it = m_mapByClient.find(client);
    return it != m_mapByClient.end() ? it->second : nullptr;
}

std::shared_ptr<Driver> Registry::byName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ModuleEngine& engine : kModuleEngines)
        if (name == engine.m_pName)
            loadModuleLocked(engine.m_pName, engine.m_eClient);
    auto it = m_mapByName.find(name);
    return it != m_mapByName.end() ? it->second : nullptr;
}

std::string Registry::unavailableReason(SAClient_t client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapModuleErrors.find(client);
    return it != m_mapModuleErrors.end() ? it->second : std::string();
}

std::shared_ptr<Driver> Registry::install(SAClient_t client, std::shared_ptr<Driver> driver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The module's driver, once loaded, is what install replaces.
    loadModuleForClientLocked(client);
    std::shared_ptr<Driver> previous;
    auto it = m_mapByClient.find(client);
    if (it != m_mapByClient.end()) {
        previous = std::move(it->second);
        m_mapByClient.erase(it);
    }
    if (driver)
        m_mapByClient[client] = std::move(driver);
    return previous;
}

}  // namespace sqlapi::driver
