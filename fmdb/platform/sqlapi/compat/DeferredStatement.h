// DeferredStatement: the base of the server-dialect statements. The work happens in execute(),
// which calls run(); the statement run() returns (already executed, or null for no rows)
// answers every cursor call from then on. Internal to compat/.
//
// No parameters: bind() and parameterName() throw SAException (SA_Library_Error). Without a
// result, a value read throws SAException (SA_Library_Error), next() is false and
// rowsAffected() is -1. What run() throws passes to the caller of execute().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::compat {

class DeferredStatement : public driver::Statement {
public:
    ~DeferredStatement() override;

    int parameterCount() const override { return 0; }
    std::string parameterName(int index) const override;
    void bind(int index, const driver::BoundValue& value) override;

    void execute() override;
    bool hasResultSet() const override;
    long rowsAffected() const override;

    int columnCount() const override;
    std::string columnName(int column) const override;
    bool next() override;
    bool nextResultSet() override;

    SADataType_t columnType(int column) const override;
    bool isNull(int column) const override;
    long long integerValue(int column) const override;
    double realValue(int column) const override;
    std::string_view textValue(int column) const override;

protected:
    // Does the statement's work; returns its executed result, or null when there is none.
    virtual std::unique_ptr<driver::Statement> run() = 0;

private:
    const driver::Statement& result() const;  // throws without one

    std::unique_ptr<driver::Statement> m_pResult;
};

}  // namespace sqlapi::compat
