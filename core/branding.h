// Branding texts: reseller names and addresses read from small files in the Windows folder.
//
// A reseller brands the programs by placing files there: a company name, product names,
// descriptions, support addresses, pictures and colours. Every name below starts with a backslash
// and is appended unchanged to the Windows folder path. A text file is the text, byte for byte (no
// trimming, line breaks kept), cut at its first zero byte. Files larger than kOemFileMaxBytes are
// not branding texts and are passed over like missing ones.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

inline constexpr DWORD kOemFileMaxBytes = 64u * 1024u;

// The program family.
inline constexpr char kOemCompanyFile[] = "\\NOVIKOEM.txt";
inline constexpr char kOemLogoFile[] = "\\NOVIKOEM.bmp";
inline constexpr char kOemSplashFile[] = "\\NOVIKOEMSPLASH.bmp";
inline constexpr char kOemEmailFile[] = "\\NOVIKOEMEMAIL.txt";
inline constexpr char kOemPhoneFile[] = "\\NOVIKOEMPHONE.txt";
inline constexpr char kOemServerProductFile[] = "\\NOVIKOEMSPRODUCT.txt";
inline constexpr char kOemClientProductFile[] = "\\NOVIKOEMCPRODUCT.txt";

// The remote-monitoring product.
inline constexpr char kOemQjxProductFile[] = "\\NOVIKOEMQJXPRODUCT.txt";
inline constexpr char kOemQjxDescriptionFile[] = "\\NOVIKOEMQJXDESCRIPTION.txt";
inline constexpr char kOemQjxEmailFile[] = "\\NOVIKOEMQJXEMAIL.txt";
inline constexpr char kOemQjxLogoFile[] = "\\QJXOEM.bmp";
inline constexpr char kOemQjxSplashFile[] = "\\QJXOEMSPLASH.bmp";
inline constexpr char kOemQjxColorsFile[] = "\\QJXOEMCOLORS.ini";
inline constexpr char kOemQjxPhoneFile[] = "\\QJXOEMPHONE.txt";

// The health-monitoring product.
inline constexpr char kOemZjProductFile[] = "\\NOVIKZJOEMPRODUCT.txt";
inline constexpr char kOemZjDescriptionFile[] = "\\NOVIKZJOEMDESCRIPTION.txt";
inline constexpr char kOemZjEmailFile[] = "\\NOVIKZJOEMEMAIL.txt";
inline constexpr char kOemZjLogoFile[] = "\\NOVIKZJOEM.bmp";
inline constexpr char kOemZjSplashFile[] = "\\NOVIKZJOEMSPLASH.bmp";
inline constexpr char kOemZjColorsFile[] = "\\NOVIKZJOEMCOLORS.ini";
inline constexpr char kOemZjPhoneFile[] = "\\NOVIKZJOEMPHONE.txt";

// The central-management product.
inline constexpr char kOemKzwProductFile[] = "\\NOVIKKZWOEMPRODUCT.txt";
inline constexpr char kOemKzwDescriptionFile[] = "\\NOVIKKZWOEMDESCRIPTION.txt";
inline constexpr char kOemKzwEmailFile[] = "\\NOVIKKZWOEMEMAIL.txt";
inline constexpr char kOemKzwLogoFile[] = "\\NOVIKKZWOEM.bmp";
inline constexpr char kOemKzwSplashFile[] = "\\NOVIKKZWOEMSPLASH.bmp";
inline constexpr char kOemKzwColorsFile[] = "\\NOVIKKZWOEMCOLORS.ini";
inline constexpr char kOemKzwPhoneFile[] = "\\NOVIKKZWOEMPHONE.txt";

// The point-of-sale product.
inline constexpr char kOemZposProductFile[] = "\\NOVIKZPOSOEMPRODUCT.txt";
inline constexpr char kOemZposDescriptionFile[] = "\\NOVIKZPOSOEMDESCRIPTION.txt";
inline constexpr char kOemZposEmailFile[] = "\\NOVIKZPOSOEMEMAIL.txt";
inline constexpr char kOemZposLogoFile[] = "\\NOVIKZPOSOEM.bmp";
inline constexpr char kOemZposSplashFile[] = "\\NOVIKZPOSOEMSPLASH.bmp";
inline constexpr char kOemZposColorsFile[] = "\\NOVIKZPOSOEMCOLORS.ini";
inline constexpr char kOemZposPhoneFile[] = "\\NOVIKZPOSOEMPHONE.txt";

// The access-gate product.
inline constexpr char kOemWardstoneProductFile[] = "\\NOVIKWARDSTONEOEMPRODUCT.txt";
inline constexpr char kOemWardstoneDescriptionFile[] = "\\NOVIKWARDSTONEOEMDESCRIPTION.txt";
inline constexpr char kOemWardstoneEmailFile[] = "\\NOVIKWARDSTONEOEMEMAIL.txt";
inline constexpr char kOemWardstoneLogoFile[] = "\\NOVIKWARDSTONEOEM.bmp";
inline constexpr char kOemWardstoneSplashFile[] = "\\NOVIKWARDSTONEOEMSPLASH.bmp";
inline constexpr char kOemWardstoneColorsFile[] = "\\NOVIKWARDSTONEOEMCOLORS.ini";
inline constexpr char kOemWardstonePhoneFile[] = "\\NOVIKWARDSTONEOEMPHONE.txt";
inline constexpr char kOemWardstoneDefaultDescription[] = "Surveillance Management System";

// The access-gate variant.
inline constexpr char kOemWardstoneJxProductFile[] = "\\NOVIKWARDSTONEJXOEMPRODUCT.txt";
inline constexpr char kOemWardstoneJxDescriptionFile[] = "\\NOVIKWARDSTONEJXOEMDESCRIPTION.txt";
inline constexpr char kOemWardstoneJxEmailFile[] = "\\NOVIKWARDSTONEJXOEMEMAIL.txt";
inline constexpr char kOemWardstoneJxLogoFile[] = "\\NOVIKWARDSTONEJXOEM.bmp";
inline constexpr char kOemWardstoneJxSplashFile[] = "\\NOVIKWARDSTONEJXOEMSPLASH.bmp";
inline constexpr char kOemWardstoneJxColorsFile[] = "\\NOVIKWARDSTONEJXOEMCOLORS.ini";
inline constexpr char kOemWardstoneJxPhoneFile[] = "\\NOVIKWARDSTONEJXOEMPHONE.txt";
inline constexpr char kOemWardstoneJxDefaultDescription[] = "Surveillance Management System";

// The maker's own texts, used when no branding file is present.
inline constexpr char kBuiltInCompanyName[] = "QRD Tech";
inline constexpr char kBuiltInFormerCompanyName[] = "QRD Technologies";
inline constexpr char kBuiltInSupportEmail[] = "support@qrdtech.example";
inline constexpr char kBuiltInSupportPhone[] = "+1 555 0100";

// The text of "\NOVIKOEM.txt", else the built-in company name.
CString GetOemCompanyName();
// The text of "\NOVIKOEMSPRODUCT.txt", else "NOVIK".
CString GetOemServerProductName();
// The text of "\NOVIKOEMCPRODUCT.txt", else "NOVIK Client".
CString GetOemClientProductName();
// The product name of a kind: its branding file's text, else the language text of the kind's id;
// "" for a kind without a product (5, and anything outside 0 to 9).
CString GetOemProductName(int kind);
// The text of a branding file (a name from above), else "".
CString ReadOemFile(LPCSTR fileName);
// The text of "\NOVIKOEM.txt" when it exists, else the maker's former company name.
CString ReadOemCompanyFile();
