// The driver's dialog templates, menus and bitmap (the string table's
// neighbours in the module's resources, ole_strings.cpp).
#pragma once

#include "w32/resource.h"

// The Data Sources dialog.
constexpr int kDataSourcesDialog = 6500;
constexpr int kDataSourcesProvider = 6501;
constexpr int kDataSourcesName = 6502;
constexpr int kDataSourcesExtended = 6503;
extern const W32_DIALOG kDataSourcesTemplate;

// The five profile pages.
constexpr int kProfileConnectionPage = 7030;
extern const W32_DIALOG kConnectionPageTemplate;
extern const W32_DIALOG kSystemPageTemplate;
extern const W32_DIALOG kTransactionPageTemplate;
extern const W32_DIALOG kSyntaxPageTemplate;
extern const W32_DIALOG kSecurityPageTemplate;

// The driver information tree item: its picture and its two menus.
constexpr int kDriverInfoBitmap = 6090;
constexpr int kDriverInfoMenu = 5500;
constexpr int kDriverInfoNodeMenu = 5501;
constexpr int kMenuRefresh = 8139;
constexpr int kMenuProperties = 1456;
extern const W32_BITMAP kDriverInfoPicture;
extern const W32_MENU kDriverInfoMenuTemplate;
extern const W32_MENU kDriverInfoNodeMenuTemplate;
