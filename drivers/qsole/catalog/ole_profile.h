// qsole's database-profile pages: Connection, System, Transaction, Syntax
// and Security, with the driver's export ProfileControlInfo.
#pragma once

#include "profile.h"

class OleTransaction;

// The block of qsole's profile: the common pages and controls, and what the
// provider controls need to enumerate providers while no connection exists.
struct OleProfileBlock {
    ProfileBlock common;
    // The profile code's own record (in the value heap of the first fill of
    // the PROVIDER control) and the transaction over it.
    HostRequest* record;
    OleTransaction* transaction;
    // The provider whose data sources the DATASOURCE control offers, a text
    // of the record's heap.
    char* lastProvider;
};

extern const ProfileDefinition kOleProfile;

extern "C" __attribute__((visibility("default"))) int32_t ProfileControlInfo(int32_t code, ProfileControlQuery* query);
