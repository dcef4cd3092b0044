/*
 * Holds the provider interfaces of one session and drives its local transaction. Create builds the
 * object in host memory and either queries the given session object or leaves the interfaces
 * empty, to be filled by ShareInterfaces. Further interfaces are queried on first use and cached
 * until Teardown. BeginTransaction and EndTransaction work on the transaction interface that
 * CheckLocalTransactions or ShareInterfaces put in place, and they keep the auto-commit and open
 * flags in step with it.
 */
#include "ole_session.h"

#include <cstring>
#include <new>

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_text.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"

namespace {

// Overwrites target without releasing it, so the pointer passed in must not own a reference yet.
template <class I>
void Share(I*& target, I* source) {
    target = source;
    if (target) target->AddRef();
}

} // namespace

OleSession* OleSession::Create(HostRequest* record, OleConnection* connection, IUnknown* session) {
    void* memory = qsvm_New(sizeof(OleSession));
    return memory ? new (memory) OleSession(record, connection, session) : nullptr;
}

// Teardown is called directly because a destructor cannot return its HRESULT. The destructor then
// runs it again, so each teardown step must tolerate a second pass. The memory came from qsvm_New
// and goes back through qsvm_Delete, not delete.
HRESULT OleSession::Destroy(OleSession* s) {
    if (!s) return S_OK;
    HRESULT hr = s->Teardown();
    s->~OleSession();
    qsvm_Delete(s);
    return hr;
}

OleSession::OleSession(HostRequest* r, OleConnection* c, IUnknown* s)
    : connection(c), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    // Comes before the early return because Teardown clears these variants even in a session that
    // got no session object.
    for (VARIANT& v : restrictions) VariantInit(&v);
    errorHolder = OleErrorHolder::Create(r);
    if (!s) return;
    session = s;
    session->AddRef();
    if (FAILED(session->QueryInterface(IID_IDBCreateCommand, reinterpret_cast<void**>(&commandCreation))))
        commandCreation = nullptr;
    // The rowset interface is only the fallback: when commands can be created, openRowset stays
    // null.
    if (!commandCreation &&
        FAILED(session->QueryInterface(IID_IOpenRowset, reinterpret_cast<void**>(&openRowset))))
        openRowset = nullptr;
}

OleSession::~OleSession() { Teardown(); }

HRESULT OleSession::Teardown() {
    // Every interface goes even when closing the command or the rowset
    // failed; the failure is the answer.
    HRESULT hr = ReleaseCurrentCommand();
    HRESULT rowset = ReleaseCurrentRowset();
    if (SUCCEEDED(hr)) hr = rowset;
    ReleaseInterface(spareCommand);
    OleCommand::DropSpare(&spareObject);
    ReleaseInterface(openRowset);
    ReleaseInterface(commandCreation);
    ReleaseInterface(localTransaction);
    ReleaseInterface(tableDefinition);
    ReleaseInterface(indexDefinition);
    ReleaseInterface(schemaRowset);
    ReleaseInterface(session);
    for (VARIANT& v : restrictions) VariantClear(&v);
    restrictionCount = 0;
    if (errorHolder) errorHolder->Release();
    errorHolder = nullptr;
    return hr;
}

HRESULT OleSession::ShareInterfaces(OleSession* source) {
    Share(openRowset, source->openRowset);
    Share(localTransaction, source->localTransaction);
    Share(tableDefinition, source->tableDefinition);
    Share(indexDefinition, source->indexDefinition);
    Share(schemaRowset, source->schemaRowset);
    // A command interface of the session's own takes precedence over the source's.
    if (!commandCreation) Share(commandCreation, source->commandCreation);
    // Counts the depth of sharing, not the sharers: a source at 0 gives 1 here, and a session
    // sharing from this one gets 2. The source's count does not change.
    shareCount = source->shareCount + 1;
    return S_OK;
}

// --- Definition and schema interfaces -----------------------------------------

HRESULT OleSession::GetTableDefinition(ITableDefinition** out) {
    *out = nullptr;
    if (!tableDefinition) {
        if (!session) return E_NOINTERFACE;
        HRESULT hr = session->QueryInterface(IID_ITableDefinition, reinterpret_cast<void**>(&tableDefinition));
        if (FAILED(hr)) {
            tableDefinition = nullptr;
            return hr;
        }
    }
    // The cached pointer keeps its own reference; the caller gets a second one and must release
    // it.
    Share(*out, tableDefinition);
    return S_OK;
}

HRESULT OleSession::GetIndexDefinition(IIndexDefinition** out) {
    *out = nullptr;
    if (!indexDefinition) {
        HRESULT hr = session ? session->QueryInterface(IID_IIndexDefinition, reinterpret_cast<void**>(&indexDefinition))
                             : E_NOINTERFACE;
        if (FAILED(hr)) {
            indexDefinition = nullptr;
            // Only a missing interface is reported here; other failures go back to the caller as
            // the bare HRESULT.
            if (hr == E_NOINTERFACE && errorHolder) errorHolder->ReportMissingInterface("IIndexDefinition");
            return hr;
        }
    }
    Share(*out, indexDefinition);
    return S_OK;
}

HRESULT OleSession::GetSchemaRowset() {
    if (schemaRowset) return S_OK;
    // A sharing session has no session object to ask.
    HRESULT hr = session ? session->QueryInterface(IID_IDBSchemaRowset, reinterpret_cast<void**>(&schemaRowset))
                         : E_NOINTERFACE;
    if (FAILED(hr)) {
        schemaRowset = nullptr;
        if (hr == E_NOINTERFACE && errorHolder) errorHolder->ReportMissingInterface("IDBSchemaRowset");
        else if (errorHolder) errorHolder->ReportOleError(session, IID_IUnknown);
    }
    return hr;
}

// --- Transactions ------------------------------------------------------------------

HRESULT OleSession::CheckLocalTransactions(int32_t* out) {
    if (!localTransaction) {
        HRESULT hr = session ? session->QueryInterface(IID_ITransactionLocal, reinterpret_cast<void**>(&localTransaction))
                             : E_NOINTERFACE;
        if (FAILED(hr)) {
            localTransaction = nullptr;
            // Without local transactions the session counts as auto-committing. The flag is filled
            // in even though the call answers with a failure.
            autoCommit = 1;
            if (out) *out = 1;
            return hr;
        }
    }
    autoCommit = 0;
    if (out) *out = 0;
    return S_OK;
}

HRESULT OleSession::BeginTransaction() {
    record->returnCode = 0;
    record->result = 0;
    // Succeeds without starting anything when no transaction interface is held, so
    // CheckLocalTransactions or ShareInterfaces has to come first.
    if (!localTransaction) return S_OK;
    int32_t level = kIsolationSerializable;
    if (connection) {
        connection->GetIsolationLevel(&level);
        uint32_t info = 0;
        connection->GetInfoPropertyMask(&info);
        if (info & 0x400) { // DBPROP_SUPPORTEDTXNISOLEVELS is supported
            // All bits set means not asked yet. If the query fails the value stays so, every level
            // passes the test below, and the next call asks again.
            if (supportedIsolationLevels == 0xFFFFFFFF) {
                int32_t levels = 0;
                if (SUCCEEDED(connection->GetLongProperty(DBPROP_SUPPORTEDTXNISOLEVELS, DBPROPSET_DATASOURCEINFO,
                                                          &levels)))
                    supportedIsolationLevels = uint32_t(levels);
            }
            // Down one step at a time to a level the provider supports.
            while (level != kIsolationUnspecified && !(supportedIsolationLevels & uint32_t(level))) {
                // With a mask of 0x1100, serializable (0x100000) and repeatable read (0x10000)
                // fail the test and read committed (0x1000) ends the loop. With a mask of 0 it
                // falls through chaos to unspecified, which the loop condition stops at.
                switch (level) {
                case kIsolationSerializable: level = kIsolationRepeatableRead; break;
                case kIsolationRepeatableRead: level = kIsolationReadCommitted; break;
                case kIsolationReadCommitted: level = kIsolationReadUncommitted; break;
                case kIsolationReadUncommitted: level = kIsolationChaos; break;
                default: level = kIsolationUnspecified; break;
                }
            }
        }
    }
    HRESULT hr = localTransaction->StartTransaction(ISOLEVEL(level), 0, nullptr, nullptr);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(localTransaction, IID_ITransactionLocal);
        return hr;
    }
    autoCommit = 0;
    transactionOpen = 1;
    return hr;
}

HRESULT OleSession::EndTransaction(int32_t commit, bool releaseCommand) {
    // Leaves before the record's codes and the flags are touched, so the transaction stays as it
    // was.
    if (releaseCommand && CommandOutputsPending()) return S_OK;
    record->returnCode = 0;
    record->result = 0;
    // Stays 0 if releasing the command or ending the transaction fails; only the successful end
    // below sets it to 1.
    autoCommit = 0;
    HRESULT hr = releaseCommand ? ReleaseCurrentCommand() : S_OK;
    if (FAILED(hr)) return hr;
    if (!localTransaction) return S_OK;
    hr = commit ? localTransaction->Commit(FALSE, XACTTC_SYNC, 0) : localTransaction->Abort(nullptr, FALSE, FALSE);
    // Having no transaction to end counts as success, so the flags are still reset.
    if (FAILED(hr) && hr != XACT_E_NOTRANSACTION) {
        if (errorHolder) errorHolder->ReportOleError(localTransaction, IID_ITransactionLocal);
        return hr;
    }
    autoCommit = 1;
    transactionOpen = 0;
    return S_OK;
}

HRESULT OleSession::IsAutoCommit(int32_t* flag) {
    if (flag) *flag = autoCommit;
    return S_OK;
}

HRESULT OleSession::SupportsDdlInTransactions(int32_t* flag) {
    int32_t value = 0;
    HRESULT hr = connection ? connection->GetLongProperty(DBPROP_SUPPORTEDTXNDDL, DBPROPSET_DATASOURCEINFO, &value)
                            : E_FAIL;
    // A failed query, or a missing connection, gives 0 in the flag along with the failing HRESULT.
    if (flag) *flag = SUCCEEDED(hr) && (value & DBPROPVAL_TC_ALL) ? 1 : 0;
    return hr;
}
