// DeferredStatement: runs at execute() and answers from the statement its work produced.
#include "fmdb/platform/sqlapi/compat/DeferredStatement.h"

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::compat {

// Postpones a statement's work until execute(), which calls the derived class's run() and keeps
// the statement it returns in m_pResult. Every cursor call then goes to that statement. While
// m_pResult is null, before execute() or after a run() without rows, the calls divide in two:
// questions about state and cursor moves give an empty answer, whereas column names and values go
// through result(), which throws.
DeferredStatement::~DeferredStatement() = default;

std::string DeferredStatement::parameterName(int) const {
    throw SAException(SA_Library_Error, 0, "the statement has no parameters");
}

void DeferredStatement::bind(int, const driver::BoundValue&) {
    throw SAException(SA_Library_Error, 0, "the statement has no parameters");
}

void DeferredStatement::execute() {
    // The previous result is destroyed before run() starts, so a cursor it holds cannot get in the
    // way of the new work. It also means that a run() that throws leaves no result at all, not the
    // rows of the execution before.
    m_pResult.reset();
    m_pResult = run();
}

const driver::Statement& DeferredStatement::result() const {
    if (m_pResult == nullptr)
        throw SAException(SA_Library_Error, 0, "the statement has no rows");
    return *m_pResult;
}

bool DeferredStatement::hasResultSet() const {
    return m_pResult && m_pResult->hasResultSet();
}
long DeferredStatement::rowsAffected() const {
    return m_pResult ? m_pResult->rowsAffected() : -1;
}
int DeferredStatement::columnCount() const {
    return m_pResult ? m_pResult->columnCount() : 0;
}
std::string DeferredStatement::columnName(int column) const {
    return result().columnName(column);
}
bool DeferredStatement::next() {
    return m_pResult && m_pResult->next();
}
bool DeferredStatement::nextResultSet() {
    return m_pResult && m_pResult->nextResultSet();
}

SADataType_t DeferredStatement::columnType(int column) const {
    return result().columnType(column);
}
bool DeferredStatement::isNull(int column) const {
    return result().isNull(column);
}
long long DeferredStatement::integerValue(int column) const {
    return result().integerValue(column);
}
double DeferredStatement::realValue(int column) const {
    return result().realValue(column);
}
std::string_view DeferredStatement::textValue(int column) const {
    return result().textValue(column);
}

}  // namespace sqlapi::compat
