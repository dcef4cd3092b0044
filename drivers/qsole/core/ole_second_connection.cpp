// The second connection of request 116: a connection that does not connect
// again but takes over the first one's provider interfaces, settings and
// type lists, with a session of its own over the same provider session.
#include "ole_connection.h"
#include "ole_session.h"
#include "ole_text.h"

namespace {

template <class I>
void Take(I*& mine, I* theirs) {
    ReleaseInterface(mine);
    mine = theirs;
    if (mine) mine->AddRef();
}

} // namespace

HRESULT OleConnection::CloneFrom(OleConnection* first) {
    if (!first || first == this) return E_INVALIDARG;
    Take(properties, first->properties);
    Take(dataSource, first->dataSource);
    Take(sessionFactory, first->sessionFactory);
    Take(providerMoniker, first->providerMoniker);
    Take(dbInfo, first->dbInfo);
    Take(taskAllocator, first->taskAllocator);
    for (auto field : {&OleConnection::dataSourceName, &OleConnection::providerName, &OleConnection::dbmsName,
                       &OleConnection::dbmsVersion, &OleConnection::providerUserName, &OleConnection::userId,
                       &OleConnection::tableTerm, &OleConnection::outerJoinPattern, &OleConnection::outerJoinOperator})
        ReplaceText(&(this->*field), first->*field);
    for (int part = 0; part < 4; ++part) ReplaceText(&tableCriteria[part], first->tableCriteria[part]);
    maxOwnerNameLength = first->maxOwnerNameLength;
    maxTableNameLength = first->maxTableNameLength;
    identifierCase = first->identifierCase;
    sqlSupport = first->sqlSupport;
    outerJoinStyle = first->outerJoinStyle;
    blockSize = first->blockSize;
    blockGiven = first->blockGiven;
    tableCriteriaGiven = first->tableCriteriaGiven;
    delimitIdentifiers = first->delimitIdentifiers;
    // Names are quoted as on the first connection, so that both write the
    // same statements.
    quoteChar = first->quoteChar;
    providerQuoteChar = first->providerQuoteChar;
    catNdxIsTblName = first->catNdxIsTblName;
    fileManager = first->fileManager;
    noRequiredFields = first->noRequiredFields;
    conCatIndex = first->conCatIndex;
    qualifierIsOwner = first->qualifierIsOwner;
    sqlSyntaxQualifiers = first->sqlSyntaxQualifiers;
    extraIdentifierChars[0] = first->extraIdentifierChars[0];
    maxBlobSize = first->maxBlobSize;
    trimCharColumns = first->trimCharColumns;
    specialTypesUsed = first->specialTypesUsed;
    dynamicStatements = first->dynamicStatements;
    procedureMode = first->procedureMode;
    noSmallInt = first->noSmallInt;
    // The statement lists (bound parameters, outputs) stay each connection's
    // own: the second one starts without them, so that neither ever frees
    // a list the other still uses.
    HRESULT hr = ShareTypeListsOf(first);
    if (FAILED(hr)) return hr;
    OleSession* firstSession = nullptr;
    first->GetSession(&firstSession);
    session = OleSession::Create(record, this, firstSession ? firstSession->GetSessionObject() : nullptr);
    if (!session) return E_OUTOFMEMORY;
    GetSyntaxManager();
    providerClassId = first->providerClassId;
    return S_OK;
}

HRESULT OleConnection::SetSharedLists(int32_t flag) {
    sharedLists = flag;
    return S_OK;
}

HRESULT OleConnection::SetSecondConnectionFlag(int32_t flag) {
    dynamicStatements = flag;
    return S_OK;
}
