// The extended attributes of tables and columns, read from the catalog
// tables qscattbl and qscatcol when the table and column lists ask for
// them. The reads come with the catalog tables themselves; until then a
// table and a column keep the attributes they have, and nothing fails.
#include "mss_catalog.h"

void MssReadTableAttributes(HostRequest*, HostTableDef*) {}

void MssReadColumnAttributes(HostRequest*, const char*, const char*, HostColumnDef*) {}
