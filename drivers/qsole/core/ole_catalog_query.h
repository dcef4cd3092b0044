// The frame that every catalog list query shares: the rows per fetch
// limited for the query, the record's resultDescriptors set aside, the
// schema rowset read row by row into its record and released at the end.
#pragma once

#include <cstring>

#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "qsvm/qsvm.h"

class CatalogQuery {
public:
    // limit 0: the rows per fetch stay as they are.
    CatalogQuery(OleConnection* connection, HostRequest* record, int32_t limit)
        : connection(connection), record(record), limited(limit > 0) {
        record->returnCode = 0;
        record->result = 0;
        if (limited) savedBlock = connection->LimitBlockSize(limit);
        savedDescriptors = record->resultDescriptors;
        record->resultDescriptors = nullptr;
        connection->GetSession(&session);
    }
    ~CatalogQuery() {
        if (session) session->ReleaseCurrentRowset();
        qsvm_DescriptorsFree(record);
        record->resultDescriptors = savedDescriptors;
        if (limited) connection->SetBlockSize(savedBlock);
    }
    CatalogQuery(const CatalogQuery&) = delete;
    CatalogQuery& operator=(const CatalogQuery&) = delete;

    // Opens the schema rowset with one of the session's openers; false when
    // there is no rowset to read (the reason is in the record).
    bool Open(HRESULT (OleSession::*opener)()) {
        if (!session) return false;
        (session->*opener)();
        session->GetRowset(&rowset);
        return rowset != nullptr;
    }

    // Reads the next row into the record; false at the end of the rows
    // (returnCode back to 0) or after a failure, which stays in failure().
    template <class Row>
    bool Next(Row* row) {
        if (!rowset || FAILED(failed)) return false;
        memset(row, 0, sizeof *row);
        rowset->SetRowBuffer(reinterpret_cast<uint8_t*>(row));
        HRESULT hr = rowset->FetchNext();
        rowset->SetRowBuffer(nullptr);
        if (FAILED(hr)) {
            failed = hr;
            return false;
        }
        if (record->returnCode == 1) {
            record->returnCode = 0;
            return false;
        }
        return true;
    }

    HRESULT failure() const { return failed; }
    void Fail(HRESULT hr) { failed = hr; }
    OleSession* GetSession() const { return session; }

private:
    OleConnection* connection;
    HostRequest* record;
    bool limited;
    int32_t savedBlock = 0;
    HostList* savedDescriptors = nullptr;
    OleSession* session = nullptr;
    OleRowset* rowset = nullptr;
    HRESULT failed = S_OK;
};
