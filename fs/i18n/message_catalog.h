// The compiled-in message catalogs: every text the user interface shows, one catalog per supported
// locale, each holding the same messages identified by numeric id. Texts are ICU MessageFormat
// patterns with either numbered ({0}..{3}) or named ({COUNT}, {FILE_NAME}, ...) arguments.
//
// Only fs/i18n/i18n.h calls the factory; the rest of the program takes its texts from there.
// Catalogs and their texts are immutable: any thread may create catalogs and read texts without
// locking, and a text stays valid for the life of the program, after its catalog is destroyed.

#ifndef FS_I18N_MESSAGE_CATALOG_H_
#define FS_I18N_MESSAGE_CATALOG_H_

#include <memory>
#include <span>
#include <string>

namespace ombrel::i18n {

// Message ids are dense: kFirstMessageId to kLastMessageId without gaps.
inline constexpr int kFirstMessageId = 16852;
inline constexpr int kLastMessageId = 17624;
inline constexpr int kMessageCount = kLastMessageId - kFirstMessageId + 1;

class MessageCatalog {
 public:
  virtual ~MessageCatalog() = default;

  // The catalog's locale code, lower case ("en", "pt-br"); constant storage.
  virtual const char* GetLanguageCode() const = 0;

  // The text of `id` in this catalog's locale, or null when `id` is outside
  // kFirstMessageId..kLastMessageId. Allocates nothing.
  virtual const char* GetMessage(int id) const = 0;
};

// A new catalog whose code equals `code` byte for byte (no case folding, no trimming), or null
// when no catalog has that code. The caller owns it.
std::unique_ptr<MessageCatalog> CreateMessageCatalog(const std::string& code);

// The codes of every catalog, in the order the factory tests them.
std::span<const char* const> MessageCatalogCodes();

}  // namespace ombrel::i18n

#endif  // FS_I18N_MESSAGE_CATALOG_H_
