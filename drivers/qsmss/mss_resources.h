// The string ids and dialog templates of the driver's dialogs: the login
// and database prompts, the security administration and the profile pages.
// The string table lists them with MSS_DIALOG_RESOURCES.
#pragma once

#include "w32/resource.h"

enum MssDialogStringId : UINT {
    kMssCatalogNotCreated = 50,
    kMssInvalidServerName = 101,
    kMssPasswordsDiffer = 105,
    kMssMenuLogins = 4810,
    kMssMenuTableSecurity = 4811,
    kMssMenuGroups = 4812,
    kMssMenuUsers = 4813,
    kMssMenuCommands = 4814,
    kMssUserCaption = 5000,
    kMssGroupCaption = 5001,
    kMssLoginCaption = 5002,
    kMssPropertiesGroup = 5003,
    kMssGroupLabel = 5004,
    kMssUserLabel = 5005,
    kMssDatabaseLabel = 5006,
    kMssMembersLabel = 5007,
    kMssAliasedLoginLabel = 5008,
    kMssUserNameRequired = 5009,
    kMssGroupNameRequired = 5010,
    kMssDatabaseRequired = 5011,
    kMssLoginNameRequired = 5012,
    kMssConfirmDropUser = 5013,
    kMssConfirmDropGroup = 5014,
    kMssConfirmDropLogin = 5015,
    kMssLoginLabel = 5016,
    kMssPasswordsDontMatch = 5017,
    kMssOldPasswordLabel = 5018,
    kMssConfirmPasswordLabel = 5019,
    kMssInvalidPassword = 5020,
    kMssNewPasswordLabel = 5021,
    kMssProfileShortName = 7028,
    kMssProfileTitle = 7029,
};

extern const W32_DIALOG kMssTableSecurityTemplate;
extern const W32_DIALOG kMssDatabaseTemplate;
extern const W32_DIALOG kMssLoginTemplate;
extern const W32_DIALOG kMssMaintainLoginsTemplate;
extern const W32_DIALOG kMssCreateLoginTemplate;
extern const W32_DIALOG kMssCreateGroupTemplate;
extern const W32_DIALOG kMssMaintainGroupsTemplate;
extern const W32_DIALOG kMssMaintainUsersTemplate;
extern const W32_DIALOG kMssCreateUserTemplate;
extern const W32_DIALOG kMssColumnSecurityTemplate;
extern const W32_DIALOG kMssChangePasswordTemplate;
extern const W32_DIALOG kMssChangeGroupTemplate;
extern const W32_DIALOG kMssCommandsSecurityTemplate;
extern const W32_DIALOG kMssConnectionPageTemplate;
extern const W32_DIALOG kMssSystemPageTemplate;
extern const W32_DIALOG kMssTransactionPageTemplate;
extern const W32_DIALOG kMssSyntaxPageTemplate;
extern const W32_DIALOG kMssNetworkPageTemplate;

// The entries of the string table for the dialogs.
#define MSS_DIALOG_RESOURCES                                                                                \
    W32_STRING(50, "Catalog tables could not be created and are not available for use.")                \
    W32_STRING(105, "Your passwords don't match. PLease try again")                                       \
    W32_STRING(4810, "Maintain &Logins...")                                                               \
    W32_STRING(4811, "Table S&ecurity...")                                                                \
    W32_STRING(4812, "Maintain &Groups...")                                                               \
    W32_STRING(4813, "Maintain &Users...")                                                                \
    W32_STRING(4814, "&Commands Security...")                                                             \
    W32_STRING(5000, "User (%s) - ")                                                                      \
    W32_STRING(5001, "Group (%s) - ")                                                                     \
    W32_STRING(5002, "Login (%s) - ")                                                                     \
    W32_STRING(5003, "Properties")                                                                        \
    W32_STRING(5004, "Group")                                                                             \
    W32_STRING(5005, "User")                                                                              \
    W32_STRING(5006, "Database")                                                                          \
    W32_STRING(5007, "Members")                                                                           \
    W32_STRING(5008, "Aliased Login")                                                                     \
    W32_STRING(5009, "A name for the user is required.")                                                  \
    W32_STRING(5010, "A name for the group is required.")                                                 \
    W32_STRING(5011, "A database is required.")                                                           \
    W32_STRING(5012, "A name for the login is required.")                                                 \
    W32_STRING(5013, "You are about to delete user %s. Are you sure?")                                    \
    W32_STRING(5014, "You are about to delete group %s. Are you sure?")                                   \
    W32_STRING(5015, "You are about to delete login %s. Are you sure?")                                   \
    W32_STRING(5016, "Login")                                                                             \
    W32_STRING(5017, "Your passwords don't match. Please try again")                                      \
    W32_STRING(5018, "System Security Officer Password")                                                  \
    W32_STRING(5019, "Confirm New Password")                                                              \
    W32_STRING(5020, "Invalid password specified.")                                                       \
    W32_STRING(5021, "New Password")                                                                      \
    W32_STRING(6000, "Forward Scrolling Only")                                                            \
    W32_STRING(6001, "Insensitive Keyset")                                                                \
    W32_STRING(6002, "Keyset-Driven")                                                                     \
    W32_STRING(6003, "Dynamic Scrolling")                                                                 \
    W32_STRING(6004, "Lock")                                                                              \
    W32_STRING(6005, "Optimistic Using Timestamps")                                                       \
    W32_STRING(6006, "Optimistic Using Values")                                                           \
    W32_STRING(6007, "Read Only")                                                                         \
    W32_STRING(6008, "Read Uncommitted")                                                                  \
    W32_STRING(6009, "Read Committed")                                                                    \
    W32_STRING(6010, "Repeatable Read")                                                                   \
    W32_STRING(6011, "Serializable")                                                                      \
    W32_STRING(6012, "(Default Behaviour)")                                                               \
    W32_STRING(6013, "QS")                                                                                \
    W32_STRING(6014, "ANSI")                                                                              \
    W32_STRING(7028, "MSS Microsoft SQL Server")                                                          \
    W32_STRING(7029, "Database Profile Setup - Microsoft SQL Server")                                     \
    W32_DIALOG_RESOURCE(1102, kMssTableSecurityTemplate)                                                  \
    W32_DIALOG_RESOURCE(1103, kMssDatabaseTemplate)                                                       \
    W32_DIALOG_RESOURCE(1104, kMssLoginTemplate)                                                          \
    W32_DIALOG_RESOURCE(1105, kMssMaintainLoginsTemplate)                                                 \
    W32_DIALOG_RESOURCE(1106, kMssCreateLoginTemplate)                                                    \
    W32_DIALOG_RESOURCE(1107, kMssCreateGroupTemplate)                                                    \
    W32_DIALOG_RESOURCE(1108, kMssMaintainGroupsTemplate)                                                 \
    W32_DIALOG_RESOURCE(1109, kMssMaintainUsersTemplate)                                                  \
    W32_DIALOG_RESOURCE(1110, kMssCreateUserTemplate)                                                     \
    W32_DIALOG_RESOURCE(1112, kMssColumnSecurityTemplate)                                                 \
    W32_DIALOG_RESOURCE(1113, kMssChangePasswordTemplate)                                                 \
    W32_DIALOG_RESOURCE(1114, kMssChangeGroupTemplate)                                                    \
    W32_DIALOG_RESOURCE(1115, kMssCommandsSecurityTemplate)                                               \
    W32_DIALOG_RESOURCE(7030, kMssConnectionPageTemplate)                                                 \
    W32_DIALOG_RESOURCE(7031, kMssSystemPageTemplate)                                                     \
    W32_DIALOG_RESOURCE(7032, kMssTransactionPageTemplate)                                                \
    W32_DIALOG_RESOURCE(7033, kMssSyntaxPageTemplate)                                                     \
    W32_DIALOG_RESOURCE(7034, kMssNetworkPageTemplate)
