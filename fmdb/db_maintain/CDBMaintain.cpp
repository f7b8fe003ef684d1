// CDBMaintain: the maintainer singleton, reading the configuration and opening the pool.
#include "fmdb/db_maintain/CDBMaintain.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_strings.h>

#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "fmdb/common/DBErrorText.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/FuncTraceWrapper.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/host/Setting.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "fmdb/platform/sqlapi/DecimalText.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAGlobal.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

namespace Orvofmdb {

namespace {

// Holds the database settings, the connection pool and the client type for the process. Init reads
// the configuration into a private copy, publishes it, and then opens the pool, after which the
// table lock scope is put in force. m_initMutex keeps one Init at a time, m_paramsMutex guards the
// settings record, and m_instMutex guards creating and retiring the singleton; pool, type and
// scope are atomics read without a lock. CDBMaintainHold keeps an instance alive across destroy()
// by counting in m_nHoldState. Other methods hide differences between database clients.
constexpr unsigned int kClobPieceSize = 65535;

// True when text is an optional sign and digits only, as a number setting should be.
bool isWholeNumber(const std::string& text) {
    // Skips at most one leading sign: "-5" is checked from index 1 and passes, while an empty text
    // or a lone "-" has no digits left and fails.
    std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
    }
    return true;
}

// A settings value as atoi reads it, taken as unsigned (so -1 reads as a large number). A value
// that is there but no number (five, 12abc) is still read so, with a warning saying what it was
// taken as.
unsigned int settingNumber(std::map<std::string, std::string>& values, const char* key) {
    const std::string& text = values[key];
    long value = 0;
    bool overflow = false;
    sqlapi::scanDecimal(text.c_str(), value, overflow);  // atoi's reading: strtol's, as an int
    const int number = static_cast<int>(value);
    if (!text.empty() && !isWholeNumber(text)) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getDBInitPara, the setting %s = \"%s\" is not a number; taken as "
                   "%d",
                   key, text.c_str(), number);
    }
    return static_cast<unsigned int>(number);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

std::atomic<CDBMaintain*> CDBMaintain::m_pInstance{nullptr};
std::atomic<unsigned long> CDBMaintain::m_nHoldsEntering{0};
// The scope that locks go by, kept apart from m_eTableLockScope, which is only what the
// configuration asked for. It stays at process scope until publishScopeInForce finds the
// conditions for more.
std::atomic<ETableLockScope> CDBMaintain::m_eScopeInForce{TABLE_LOCK_SCOPE_PROCESS};
ACE_Thread_Mutex CDBMaintain::m_instMutex;

CDBMaintain::CDBMaintain()
    : m_nConnPoolTimeout(m_stAlarmDBParams.m_nConnPoolTimeout),
      m_pConnectionPool(nullptr),
      m_eDBType(SA_Client_NotSpecified),
      m_eTableLockScope(TABLE_LOCK_SCOPE_PROCESS),
      m_iSybaseVersion(0),
      m_nHoldState(0) {}

CDBMaintain::~CDBMaintain() {
    m_pConnectionPool = nullptr;
}

CDBMaintain::CDBMaintain(const CDBMaintain& other)
    : m_stAlarmDBParams(other.getAlarmDBParams()),
      m_nConnPoolTimeout(m_stAlarmDBParams.m_nConnPoolTimeout),
      m_pConnectionPool(other.m_pConnectionPool.load()),
      m_eDBType(other.m_eDBType.load()),
      m_eTableLockScope(other.m_eTableLockScope.load()),
      m_iSybaseVersion(other.m_iSybaseVersion.load()),
      m_nHoldState(0) {}

CDBMaintain& CDBMaintain::operator=(const CDBMaintain& other) {
    if (this == &other)
        return *this;
    CFMDBConnectParams params = other.getAlarmDBParams();
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_paramsMutex);
        m_stAlarmDBParams = std::move(params);
        m_nConnPoolTimeout = m_stAlarmDBParams.m_nConnPoolTimeout;
    }
    m_pConnectionPool = other.m_pConnectionPool.load();
    m_eDBType = other.m_eDBType.load();
    m_eTableLockScope = other.m_eTableLockScope.load();
    m_iSybaseVersion = other.m_iSybaseVersion.load();
    return *this;
}

// The pointer returned does not count as a hold, so a destroy() on another thread may free the
// instance; code that needs it to stay alive uses CDBMaintainHold.
CDBMaintain* CDBMaintain::instance() {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::instance");
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object. The second test, under the mutex, stops two threads that both saw
    // null from each creating one.
    if (m_pInstance.load(std::memory_order_acquire) == nullptr) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
        if (guard.locked() && m_pInstance.load(std::memory_order_relaxed) == nullptr) {
            m_pInstance.store(new CDBMaintain(), std::memory_order_release);
        }
    }
    return m_pInstance.load(std::memory_order_acquire);
}

ETableLockScope CDBMaintain::tableLockScopeInForce() {
    // Read from its own atomic, never through the instance, which another thread's destroy()
    // may free at any moment.
    return m_eScopeInForce.load(std::memory_order_acquire);
}

void CDBMaintain::publishScopeInForce() {
    if (m_pInstance.load(std::memory_order_acquire) != this)
        return;  // a maintainer that is not the singleton decides nothing for the locks
    // Needs all three: database scope configured, a PostgreSQL client and an open pool. With
    // "database" configured on an Oracle client, for instance, process scope is published.
    const bool database = m_eTableLockScope == TABLE_LOCK_SCOPE_DATABASE &&
                          m_eDBType == SA_PostgreSQL_Client && m_pConnectionPool != nullptr;
    m_eScopeInForce.store(database ? TABLE_LOCK_SCOPE_DATABASE : TABLE_LOCK_SCOPE_PROCESS,
                          std::memory_order_release);
}

void CDBMaintain::destroy() {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::destroy");
    CDBMaintain* retired = nullptr;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
        // Sequentially consistent, as the holds' count and read: either a hold reads null or
        // the wait below sees it counted in.
        retired = m_pInstance.exchange(nullptr, std::memory_order_seq_cst);
        m_eScopeInForce.store(TABLE_LOCK_SCOPE_PROCESS, std::memory_order_release);
    }
    if (retired == nullptr)
        return;
    // Unpublished: no new hold can reach it. A hold that read the pointer before it was
    // unpublished may still be about to count itself in: wait for those few instructions.
    while (m_nHoldsEntering.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    // Freed now, or by the last hold still on it.
    if (retired->m_nHoldState.fetch_or(1, std::memory_order_acq_rel) == 0)
        delete retired;
}

CDBMaintain* CDBMaintainHold::holdNewInstance() {
    static_assert(kTraceModule == FMDB_TRACE_MODULE_FMDB, "the hold traces as the library does");
    // Made as instance() makes it; under the mutex, destroy() cannot interleave.
    ACE_Guard<ACE_Thread_Mutex> guard(CDBMaintain::m_instMutex);
    CDBMaintain* maintainer = CDBMaintain::m_pInstance.load(std::memory_order_acquire);
    if (maintainer == nullptr) {
        maintainer = new CDBMaintain();
        CDBMaintain::m_pInstance.store(maintainer, std::memory_order_release);
    }
    maintainer->m_nHoldState.fetch_add(2, std::memory_order_relaxed);
    return maintainer;
}

void CDBMaintainHold::freeUnpublished(CDBMaintain* maintainer) {
    delete maintainer;
}

int CDBMaintain::Init(unsigned int count) {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::Init count");
    // Held for the whole of Init, pool creation included, so two calls cannot mix their settings.
    // Readers of the record take only m_paramsMutex and do not wait for the database.
    ACE_Guard<ACE_Thread_Mutex> serialise(m_initMutex);
    try {
        return initLocked(count);
    } catch (const std::bad_alloc&) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::Init, out of memory while reading the configuration or opening "
                   "the pool");
        return kFMDBFailure;
    }
}

int CDBMaintain::initLocked(unsigned int count) {
    // Filled in a copy and published as a whole, so readers never see a half-written record.
    CFMDBConnectParams params = getAlarmDBParams();
    const int ret = getDBInitPara(params);
    if (ret == kFMDBSuccess && count != 0)
        params.m_nMaxConnections = count;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_paramsMutex);
        m_stAlarmDBParams = params;
        m_nConnPoolTimeout = params.m_nConnPoolTimeout;
    }
    if (ret != kFMDBSuccess) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::Init, getDBInitPara fail");
        return kFMDBFailure;
    }
    m_eDBType = GetDBType(params.m_strDBType);
    m_eTableLockScope = params.m_eTableLockScope;
    return connDatabase();
}

int CDBMaintain::connDatabase() {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::connDatabase");
    // Only Init, holding m_initMutex, writes the record: reading it here needs no lock.
    const CFMDBConnectParams& params = m_stAlarmDBParams;

    // The password is deliberately absent from the values logged here.
    FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB,
               "CDBMaintain::Init, db service:%s ,username:%s, db name:%s, dblib:%s, dbType:%s",
               params.m_strServiceName.c_str(), params.m_strUserName.c_str(),
               params.m_strDBName.c_str(), params.m_strDBLib.c_str(), params.m_strDBType.c_str());
    const char* sqlapiVersion = GetSQLAPIVersion();
    if (sqlapiVersion != nullptr) {
        FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::Init,GetSQLAPIVersion:%s", sqlapiVersion);
    }
    FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB,
               "CDBMaintain::Init connects[max/init/keep/timeout/connpooltimeout]=[%d/%d/%d/%d/%d]",
               static_cast<int>(params.m_nMaxConnections),
               static_cast<int>(params.m_nInitConnections),
               static_cast<int>(params.m_nKeepConnections), static_cast<int>(params.m_nTimeout),
               static_cast<int>(params.m_nConnPoolTimeout));

    // Init(1) arrives here with 1 and goes on with 3. params refers to the member itself, so the
    // pool below is created with the raised limit; the lock is for other threads that may be
    // copying the record.
    if (params.m_nMaxConnections == 0 || params.m_nMaxConnections == 1) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_paramsMutex);
        m_stAlarmDBParams.m_nMaxConnections = 3;
    }

    try {
        // Has to come before the pool is created, so that the option is in place when connections
        // are opened.
        if (OrvoCommonUtils::IsGlobalVersion())
            SAGlobalEnv::setOption("UTF-8", "TRUE");

        std::string password;
        sqlapi::SecretWiper wipeOnExit(password);  // also when the pool manager throws
        const int decrypted = OrvoAESCipher_i::decryptEx(params.m_strPassword, password);
        if (decrypted != 0) {
            sqlapi::wipeSecret(password);
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "call OrvoAESCipher_i::deEx fail.iRet:%d", decrypted);
        }
        OrvoDBConnPool* pool = OrvoDBConnPoolMgr::instance()->createDBConnPool(
            params.m_strDBName, params.m_strServiceName, params.m_strUserName, password,
            params.m_strDBType, params.m_nMaxConnections, params.m_nInitConnections,
            params.m_nKeepConnections, std::string(), params.m_nTimeout);
        // Stored even when null, and before publishScopeInForce, which tests it: a null pool
        // brings the scope back to process. An SAException from the pool manager skips both lines,
        // so an earlier pool and scope stay.
        m_pConnectionPool = pool;
        publishScopeInForce();
        // Clears the plain text as soon as the pool manager has returned, without waiting for the
        // end of the block.
        sqlapi::wipeSecret(password);
        if (pool == nullptr) {
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "CDBMaintain::Init m_pConnectionPool is null!");
            return kFMDBNoPool;
        }
    } catch (SAException& e) {
        logDBError(e, "CDBMaintain::Init");
        return kFMDBPoolException;
    }
    return kFMDBSuccess;
}

CFMDBConnectParams CDBMaintain::getAlarmDBParams() const {
    // The returned copy is built before the guard lets go, so the caller gets a record from one
    // moment and needs no lock to read it.
    ACE_Guard<ACE_Thread_Mutex> guard(m_paramsMutex);
    return m_stAlarmDBParams;
}

SADataSource* CDBMaintain::GetDatabaseRef() const {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::GetDatabaseRef");
    // Loaded once into a local, so that the pointer tested is the pointer used even if Init stores
    // another value in between.
    OrvoDBConnPool* pool = m_pConnectionPool;
    return pool != nullptr ? pool->getDatabase() : nullptr;
}

unsigned int CDBMaintain::GetConnectionCount() {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::GetConnectionCount");
    OrvoDBConnPool* pool = m_pConnectionPool;
    if (pool == nullptr) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::GetConnectionCount m_pConnectionPool");
        return 0;
    }
    return pool->getCurrentTransCount();
}

SAClient_t CDBMaintain::getDBType() const {
    return m_eDBType;
}

std::string CDBMaintain::getFullTblNamePre() {
    std::string dbName;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_paramsMutex);
        dbName = m_stAlarmDBParams.m_strDBName;
    }
    // For a database named fm this gives "fm." on Oracle and "fm.." elsewhere, where the empty
    // middle part leaves out the table's owner.
    return dbName + (m_eDBType == SA_Oracle_Client ? "." : "..");
}

int CDBMaintain::getSybaseVersion(SAConnection* conn, int& version) {
    FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB, "CDBMaintain::getSybaseVersion");
    // Set before anything can fail, so a caller that ignores the result code still finds a usable
    // value: 2, the code for version 15.
    version = 2;
    std::string text;
    try {
        SACommand cmd(conn, SAString(""), SA_CmdUnknown);
        cmd.setCommandText("select @@version", SA_CmdUnknown);
        cmd.Execute();
        // Keeps the last row's text. With no rows the text stays empty, matches none of the
        // patterns below and ends as a failure.
        while (cmd.FetchNext())
            text = cmd.Field(1).asString().str();
    } catch (SAException& e) {
        logDBError(e, "saveFlatBufferToDB.RealVersion Info");
        return kFMDBFailure;
    }
    // The order matters: a 12.5 text also contains "Enterprise/12.", so 12.5 must be tested before
    // plain 12. Enterprise/12.5.4 gives 3, Enterprise/12.0 gives 1 and Enterprise/15.7 gives 2;
    // the codes do not rise with the version.
    if (contains(text, "Adaptive Server Enterprise/15.")) {
        version = 2;
    } else if (contains(text, "Adaptive Server Enterprise/12.5")) {
        version = 3;
    } else if (contains(text, "Adaptive Server Enterprise/12.")) {
        version = 1;
    } else {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getSybaseVersion, get sybase version error! RealVersion Info: %s",
                   text.c_str());
        return kFMDBFailure;
    }
    return kFMDBSuccess;
}

bool CDBMaintain::isSybaseLowerVersion(SAConnection* conn) {
    if (m_eDBType != SA_Sybase_Client)
        return false;
    // 0 means not asked yet. The result code is not looked at: a failed query leaves 2, which is
    // cached too, so later calls answer false without another query.
    if (m_iSybaseVersion == 0) {
        int version = 0;
        getSybaseVersion(conn, version);
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::isSybaseLowerVersion,iVersion = %d ( 1 == sybase12; 2== sybase15; "
                   "3 == sybase12.5  )",
                   version);
        m_iSybaseVersion = version;
    }
    const int cached = m_iSybaseVersion;
    return cached == 1 || cached == 3;
}

// Pairs with GetClobField. Mode 1 is SQLAPI++'s manual reading, which leaves the value to be
// fetched by ReadLongOrLob, so this has to be called before the row is fetched.
void CDBMaintain::SetClobField(SAField& field) {
    if (m_eDBType == SA_Oracle_Client)
        field.setLongOrLobReaderMode(1);
}

void CDBMaintain::GetClobField(SAField& field, std::string& text) {
    // The Oracle branch appends piece by piece to whatever text already holds, while the other
    // branch replaces it; pass an empty string to get the same result from both. A NULL field on
    // Oracle takes the second branch.
    if (m_eDBType == SA_Oracle_Client && !field.isNull(0)) {
        field.ReadLongOrLob(&CDBMaintain::ReadCLobBuffer, kClobPieceSize, &text);
    } else {
        text = field.asCLob().GetMultiByteChars();
    }
}

void CDBMaintain::ReadCLobBuffer(SAPieceType_t /*pieceType*/, void* buffer, unsigned int length,
                                 unsigned int /*blobSize*/, void* target) {
    if (buffer == nullptr || length == 0 || target == nullptr)
        return;
    const char* piece = static_cast<const char*>(buffer);
    // strnlen stops at the first zero byte but never reads past length, so a piece needs no
    // terminator: 10 bytes with a zero at index 4 add 4 characters.
    static_cast<std::string*>(target)->append(piece, strnlen(piece, length));
}

int CDBMaintain::getDBInitPara(CFMDBConnectParams& params) {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CDBMaintain::getDBInitPara");
    std::map<std::string, std::string> values;
    int ret = OrvoSetting::Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", values);
    if (ret != 0) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getDBInitPara get db config fail!, ret = %d", ret);
        return kFMDBFailure;
    }

    const unsigned int maxConnections = settingNumber(values, "connection");
    // The pool gets ten more than configured: 20 gives 30, and an absent or zero setting gives 10.
    params.m_nMaxConnections = maxConnections == 0 ? 10 : maxConnections + 10;
    const unsigned int initConnections = settingNumber(values, "minconnection");
    params.m_nInitConnections = initConnections == 0 ? 1 : initConnections;
    const unsigned int keepConnections = settingNumber(values, "keepconnection");
    params.m_nKeepConnections = keepConnections == 0 ? 1 : keepConnections;
    const unsigned int timeout = settingNumber(values, "timeout");
    // A value out of range falls to 600 and not to the limit: 3600 stays, 3601 becomes 600, and so
    // does -1, which arrives as a huge unsigned number. 0 is kept.
    params.m_nTimeout = timeout > 3600 ? 600 : timeout;
    auto poolTimeout = values.find("connpooltimeout");
    // Looked up with find, since settingNumber would insert a missing key and read it as 0; an
    // absent key thus keeps the value already in the record.
    if (poolTimeout != values.end())
        params.m_nConnPoolTimeout = settingNumber(values, "connpooltimeout");
    if (params.m_nConnPoolTimeout > 3600)
        params.m_nConnPoolTimeout = 1800;
    // Applied after the upper limit, so the pool's time-out is never shorter than m_nTimeout. With
    // timeout = 900, a connpooltimeout of 5000 becomes 1800 and one of 300 becomes 900.
    if (params.m_nConnPoolTimeout < params.m_nTimeout)
        params.m_nConnPoolTimeout = params.m_nTimeout;

    const std::string scope = values["tableLockScope"];
    // Case does not matter, and an absent setting means process. Any other word fails Init, so a
    // misspelt scope cannot quietly run as process scope.
    if (scope.empty() || ACE_OS::strcasecmp(scope.c_str(), "process") == 0) {
        params.m_eTableLockScope = TABLE_LOCK_SCOPE_PROCESS;
    } else if (ACE_OS::strcasecmp(scope.c_str(), "database") == 0) {
        params.m_eTableLockScope = TABLE_LOCK_SCOPE_DATABASE;
    } else {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getDBInitPara tableLockScope must be process or database, not "
                   "\"%s\"",
                   scope.c_str());
        return kFMDBFailure;
    }

    // The settings name a section and not the database itself: dbsection = main leads to
    // /orvo/ifms/databaseparam/main/dbname.
    const std::string path = "/orvo/ifms/databaseparam/" + values["dbsection"] + "/dbname";
    std::string dbName;
    ret = OrvoSetting::Setting::instance()->getParamValue(path, dbName);
    if (ret != 0) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getDBInitPara get dbname fail!, ret = %d", ret);
        return kFMDBFailure;
    }
    return getDBServerInfo(dbName, params);
}

int CDBMaintain::getDBServerInfo(const std::string& dbName, CFMDBConnectParams& params) {
    Orvocommon::SysConfigure sysConfigure;
    std::map<std::string, std::string> entry;
    const int ret = sysConfigure.getDBServerInfoByDBName(dbName, entry);
    // The entry holds the plain password from here on; wipe it on every way out.
    sqlapi::SecretWiper wipeOnExit(entry["password"]);
    if (ret != 0) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CDBMaintain::getDBServerInfo getDBServerInfoByDBName fail!, ret = %d", ret);
        return kFMDBFailure;
    }

    params.m_strLocalDBServerName = sysConfigure.getLocalDBServerName();
    // Reading a missing key inserts it as an empty text. Insertion into a std::map does not move
    // existing elements, so the password string given to the wiper stays where it is.
    params.m_strDBLib = entry["lib"];
    params.m_strServiceName = entry["serviceName"];
    params.m_strUserName = entry["user"];
    // Only the encrypted form enters the record, which getAlarmDBParams copies out to callers;
    // connDatabase decrypts it just for creating the pool.
    params.m_strPassword = OrvoAESCipher::encryptEx(entry["password"]);
    sqlapi::wipeSecret(entry["password"]);

    params.m_strDBType = entry["type"];
    params.m_strServerName = entry["serverName"];
    params.m_strServerPort = entry["serverPort"];
    params.m_strDBName = dbName;
    return kFMDBSuccess;
}

}  // namespace Orvofmdb
