// The data-source description keeps its texts as copies in the record's heap.
#include <gtest/gtest.h>

#include "ole_datasource_info.h"
#include "qsvm/host.h"

TEST(DataSourceInfo, NamesAreCopiesAndNeverNullOnceAsked) {
    HostHeap* heap = qsvm_HeapCreate("description test");
    uint32_t objects = qsvm_ObjectsLive();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleDataSourceInfo* info = OleDataSourceInfo::Create(r);
    ASSERT_NE(info, nullptr);
    char* name = nullptr;
    ASSERT_EQ(info->GetDataSourceName(&name), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    qsvm_HeapFree(heap, name);

    char text[] = "Sales";
    info->SetDataSourceName(text);
    text[0] = 'X';
    info->SetDataSourceName("Orders"); // the first copy goes back to the heap
    ASSERT_EQ(info->GetDataSourceName(&name), S_OK);
    EXPECT_STREQ(name, "Orders");
    qsvm_HeapFree(heap, name);
    info->SetProviderName(nullptr);
    EXPECT_STREQ(info->ProviderName(), "");
    info->SetString2("two");
    info->SetString3("three");

    info->Clear();
    EXPECT_EQ(info->ProviderName(), nullptr);
    OleDataSourceInfo::Destroy(info); // the destructor clears a second time
    qsvm_RecordDelete(r);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
    EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
    EXPECT_EQ(qsvm_ObjectsLive(), objects);
    qsvm_HeapDestroy(heap);
}
