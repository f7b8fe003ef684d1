// SADataSource: a database of a pool, with the schema operations that build their DDL through
// the connection's driver and run it on the connection given. Every failure throws SAException.
#pragma once

#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAList.h"
#include "fmdb/platform/sqlapi/SAString.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

class SQLAPI_EXPORT SADataSource {
public:
    SADataSource(const SAString& dbName, SAClient_t client)
        : m_strDBName(dbName), m_eClient(client) {}

    const SAString& GetDBName() const { return m_strDBName; }
    SAClient_t Client() const { return m_eClient; }

    void CreateTable(SATableSchema& schema, SAConnection* connection);
    void DropTable(const SAString& table, SAConnection* connection);
    // Creates index on table over the columns in list order. unique: the index admits no two
    // rows with the same key; clustered: a hint for engines that store rows in index order.
    void CreateIndex(const SAString& index, const SAString& table, ISAList<SAString>* columns,
                     bool unique, bool clustered, SAConnection* connection);
    void DropIndex(const SAString& index, const SAString& table, SAConnection* connection);
    bool IsTableExist(const SAString& table, SAConnection* connection);

private:
    SAString m_strDBName;
    SAClient_t m_eClient;
};
