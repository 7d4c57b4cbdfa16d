#include "client/common/item_derived_fields.h"

#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

plenko::ds::Item DerivedFieldsItem(const std::string& id, const std::string& mime_type) {
  plenko::ds::Item item;
  item.set_id(id);
  item.set_mime_type(mime_type);
  item.set_has_thumbnail(true);
  return item;
}

TEST(ItemDerivedFieldsTest, UrlsAreFilledWhereEmptyAndAllowed) {
  struct Case {
    const char* name;
    plenko::ds::Item item;
    bool open_url;
    bool thumbnail_url;
    bool download_url;
  };
  plenko::ds::Item without_thumbnail = DerivedFieldsItem("c1", "text/plain");
  without_thumbnail.set_has_thumbnail(false);
  const std::vector<Case> cases = {
      {"plain file", DerivedFieldsItem("c1", "text/plain"), true, true, true},
      {"no thumbnail", without_thumbnail, true, false, true},
      {"hosted document", DerivedFieldsItem("c1", "application/vnd.zarnok-apps.document"), true,
       true, false},
      {"local id", DerivedFieldsItem("local-4", "text/plain"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::Item item = c.item;
    FillItemUrlFields(PlenkoApiOptions(), &item);
    EXPECT_EQ(item.has_open_url(), c.open_url);
    EXPECT_EQ(item.has_thumbnail_url(), c.thumbnail_url);
    EXPECT_EQ(item.has_download_url(), c.download_url);
    if (c.open_url) {
      EXPECT_NE(item.open_url().find(item.id()), std::string::npos);
    }
  }
}

TEST(ItemDerivedFieldsTest, PresentValuesAreKept) {
  plenko::ds::Item item = DerivedFieldsItem("c1", "text/plain");
  item.set_open_url("open");
  item.set_thumbnail_url("thumb");
  item.set_download_url("download");
  item.set_downloadable(false);
  FillItemUrlFields(PlenkoApiOptions(), &item);
  FillItemDownloadable(&item);
  EXPECT_EQ(item.open_url(), "open");
  EXPECT_EQ(item.thumbnail_url(), "thumb");
  EXPECT_EQ(item.download_url(), "download");
  EXPECT_FALSE(item.downloadable());
}

TEST(ItemDerivedFieldsTest, DownloadableFollowsTheContentRule) {
  plenko::ds::Item file = DerivedFieldsItem("c1", "text/plain");
  plenko::ds::Item folder = DerivedFieldsItem("c2", kFolderMimeType);
  FillItemDownloadable(&file);
  FillItemDownloadable(&folder);
  EXPECT_TRUE(file.has_downloadable() && file.downloadable());
  EXPECT_TRUE(folder.has_downloadable() && !folder.downloadable());
}

}  // namespace
}  // namespace ombrel
