// The 74 catalog classes and the factory. Each class is nothing but its dispatch pointer: its code
// and its table are constant data, so texts outlive the objects that hand them out.
//
// Translations: a locale whose translated table has not been supplied yet serves the English table,
// so every catalog answers every id with a text whose arguments match English. A translated table
// replaces the table argument of its locale's line below.

#include "fs/i18n/message_catalog.h"

#include <array>
#include <cstdint>
#include <string_view>

#ifndef PLENKO_WEB_HOST
// Host name of the storage service's web site, which ends two texts; a build setting.
#define PLENKO_WEB_HOST "plenko.zarnok.com"
#endif

namespace ombrel::i18n {
namespace {

#include "fs/i18n/message_catalog_en_texts.inc"

// The one bounds test of every lookup: an id below the first wraps to a large unsigned value.
const char* LookUp(const char* const (&table)[kMessageCount], int id) {
  uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(kFirstMessageId);
  if (index >= static_cast<uint32_t>(kMessageCount)) return nullptr;
  return table[index];
}

}  // namespace

#define OMBREL_MESSAGE_CATALOG(suffix, code, table)                       \
  class MessageCatalog_##suffix final : public MessageCatalog {           \
   public:                                                                \
    const char* GetLanguageCode() const override { return code; }         \
    const char* GetMessage(int id) const override {                       \
      return LookUp(table, id);                                           \
    }                                                                     \
  };

OMBREL_MESSAGE_CATALOG(af, "af", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(am, "am", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ar, "ar", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(az, "az", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(be, "be", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(bg, "bg", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(bn, "bn", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ca, "ca", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(cs, "cs", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(cy, "cy", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(da, "da", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(de, "de", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(el, "el", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(en, "en", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(en_GB, "en-gb", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(es, "es", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(es_419, "es-419", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(et, "et", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(eu, "eu", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(fa, "fa", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(fi, "fi", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(fil, "fil", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(fr, "fr", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(fr_CA, "fr-ca", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(gl, "gl", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(gu, "gu", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(hi, "hi", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(hr, "hr", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(hu, "hu", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(hy, "hy", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(id, "id", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(is, "is", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(it, "it", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(iw, "iw", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ja, "ja", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ka, "ka", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(kk, "kk", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(km, "km", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(kn, "kn", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ko, "ko", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(lo, "lo", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(lt, "lt", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(lv, "lv", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ml, "ml", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(mn, "mn", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(mr, "mr", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ms, "ms", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(my, "my", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ne, "ne", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(nl, "nl", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(no, "no", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(pa, "pa", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(pl, "pl", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(pt_BR, "pt-br", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(pt_PT, "pt-pt", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ro, "ro", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ru, "ru", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(si, "si", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(sk, "sk", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(sl, "sl", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(sr, "sr", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(sv, "sv", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(sw, "sw", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ta, "ta", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(te, "te", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(th, "th", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(tr, "tr", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(uk, "uk", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(ur, "ur", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(vi, "vi", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(zh_CN, "zh-cn", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(zh_HK, "zh-hk", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(zh_TW, "zh-tw", kEnglishTexts)
OMBREL_MESSAGE_CATALOG(zu, "zu", kEnglishTexts)

#undef OMBREL_MESSAGE_CATALOG

namespace {

template <typename Catalog>
std::unique_ptr<MessageCatalog> Make() {
  return std::make_unique<Catalog>();
}

struct CatalogEntry {
  const char* code;
  std::unique_ptr<MessageCatalog> (*make)();
};

constexpr CatalogEntry kCatalogs[] = {
    {"af", &Make<MessageCatalog_af>},
    {"am", &Make<MessageCatalog_am>},
    {"ar", &Make<MessageCatalog_ar>},
    {"az", &Make<MessageCatalog_az>},
    {"be", &Make<MessageCatalog_be>},
    {"bg", &Make<MessageCatalog_bg>},
    {"bn", &Make<MessageCatalog_bn>},
    {"ca", &Make<MessageCatalog_ca>},
    {"cs", &Make<MessageCatalog_cs>},
    {"cy", &Make<MessageCatalog_cy>},
    {"da", &Make<MessageCatalog_da>},
    {"de", &Make<MessageCatalog_de>},
    {"el", &Make<MessageCatalog_el>},
    {"en", &Make<MessageCatalog_en>},
    {"en-gb", &Make<MessageCatalog_en_GB>},
    {"es", &Make<MessageCatalog_es>},
    {"es-419", &Make<MessageCatalog_es_419>},
    {"et", &Make<MessageCatalog_et>},
    {"eu", &Make<MessageCatalog_eu>},
    {"fa", &Make<MessageCatalog_fa>},
    {"fi", &Make<MessageCatalog_fi>},
    {"fil", &Make<MessageCatalog_fil>},
    {"fr", &Make<MessageCatalog_fr>},
    {"fr-ca", &Make<MessageCatalog_fr_CA>},
    {"gl", &Make<MessageCatalog_gl>},
    {"gu", &Make<MessageCatalog_gu>},
    {"hi", &Make<MessageCatalog_hi>},
    {"hr", &Make<MessageCatalog_hr>},
    {"hu", &Make<MessageCatalog_hu>},
    {"hy", &Make<MessageCatalog_hy>},
    {"id", &Make<MessageCatalog_id>},
    {"is", &Make<MessageCatalog_is>},
    {"it", &Make<MessageCatalog_it>},
    {"iw", &Make<MessageCatalog_iw>},
    {"ja", &Make<MessageCatalog_ja>},
    {"ka", &Make<MessageCatalog_ka>},
    {"kk", &Make<MessageCatalog_kk>},
    {"km", &Make<MessageCatalog_km>},
    {"kn", &Make<MessageCatalog_kn>},
    {"ko", &Make<MessageCatalog_ko>},
    {"lo", &Make<MessageCatalog_lo>},
    {"lt", &Make<MessageCatalog_lt>},
    {"lv", &Make<MessageCatalog_lv>},
    {"ml", &Make<MessageCatalog_ml>},
    {"mn", &Make<MessageCatalog_mn>},
    {"mr", &Make<MessageCatalog_mr>},
    {"ms", &Make<MessageCatalog_ms>},
    {"my", &Make<MessageCatalog_my>},
    {"ne", &Make<MessageCatalog_ne>},
    {"nl", &Make<MessageCatalog_nl>},
    {"no", &Make<MessageCatalog_no>},
    {"pa", &Make<MessageCatalog_pa>},
    {"pl", &Make<MessageCatalog_pl>},
    {"pt-br", &Make<MessageCatalog_pt_BR>},
    {"pt-pt", &Make<MessageCatalog_pt_PT>},
    {"ro", &Make<MessageCatalog_ro>},
    {"ru", &Make<MessageCatalog_ru>},
    {"si", &Make<MessageCatalog_si>},
    {"sk", &Make<MessageCatalog_sk>},
    {"sl", &Make<MessageCatalog_sl>},
    {"sr", &Make<MessageCatalog_sr>},
    {"sv", &Make<MessageCatalog_sv>},
    {"sw", &Make<MessageCatalog_sw>},
    {"ta", &Make<MessageCatalog_ta>},
    {"te", &Make<MessageCatalog_te>},
    {"th", &Make<MessageCatalog_th>},
    {"tr", &Make<MessageCatalog_tr>},
    {"uk", &Make<MessageCatalog_uk>},
    {"ur", &Make<MessageCatalog_ur>},
    {"vi", &Make<MessageCatalog_vi>},
    {"zh-cn", &Make<MessageCatalog_zh_CN>},
    {"zh-hk", &Make<MessageCatalog_zh_HK>},
    {"zh-tw", &Make<MessageCatalog_zh_TW>},
    {"zu", &Make<MessageCatalog_zu>},
};

constexpr std::array<const char*, std::size(kCatalogs)> CodesOf() {
  std::array<const char*, std::size(kCatalogs)> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = kCatalogs[i].code;
  return codes;
}

constexpr std::array<const char*, std::size(kCatalogs)> kCodes = CodesOf();

}  // namespace

std::unique_ptr<MessageCatalog> CreateMessageCatalog(const std::string& code) {
  for (const CatalogEntry& entry : kCatalogs) {
    if (code == std::string_view(entry.code)) return entry.make();
  }
  return nullptr;
}

std::span<const char* const> MessageCatalogCodes() { return kCodes; }

}  // namespace ombrel::i18n
