// The request handlers of the catalog: the catalog and DDL requests, and
// the connect of request 67 with the catalog tables it makes. The request
// table that names them for each code is dispatch/ole_dispatch.cpp's.
#pragma once

#include "ole_handlers.h"

// Puts the handlers of the catalog requests into the request table.
void RegisterCatalogHandlers(RequestHandler* table);
// Puts the handlers of the DDL requests into the request table.
void RegisterDdlHandlers(RequestHandler* table);

// Request 67: the connect, which may prompt; then the extended-attribute
// catalog is made when it is missing.
HRESULT HandleConnectWithPrompt(HostRequest* record, OleTransaction* transaction);
// Request 60: the attributes of a dropped table are deleted.
HRESULT HandleDeleteAttributes(HostRequest* record, OleTransaction* transaction);
