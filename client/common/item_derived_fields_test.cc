#include "client/common/item_derived_fields.h"

#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/url_util.h"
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

TEST(ItemDerivedFieldsTest, ExportLinksOfHostedDocuments) {
  plenko::ds::Item document = DerivedFieldsItem("d1", "application/vnd.zarnok-apps.document");
  document.set_resource_key("k/1");
  FillItemUrlFields(PlenkoApiOptions(), &document);
  ASSERT_EQ(document.export_links_size(), 6);
  EXPECT_EQ(document.export_links(5).mime_type(), "application/pdf");
  EXPECT_EQ(document.export_links(5).url(),
            GetServiceOrigins().document_export +
                "/feeds/download/documents/export/Export?id=d1&exportFormat=pdf&resourceKey=k%2f1");

  plenko::ds::Item sheet = DerivedFieldsItem("s1", "application/vnd.zarnok-apps.spreadsheet");
  FillExportLinks(&sheet);
  ASSERT_EQ(sheet.export_links_size(), 4);
  EXPECT_NE(sheet.export_links(0).url().find("?key=s1&exportFormat=xlsx"), std::string::npos);

  plenko::ds::Item script = DerivedFieldsItem("x1", "application/vnd.zarnok-apps.script");
  FillExportLinks(&script);
  ASSERT_EQ(script.export_links_size(), 1);
  EXPECT_EQ(script.export_links(0).url(),
            GetServiceOrigins().script_export + "/feeds/download/export?id=x1&format=json");

  plenko::ds::Item folder = DerivedFieldsItem("f1", kFolderMimeType);
  FillItemUrlFields(PlenkoApiOptions(), &folder);
  EXPECT_EQ(folder.export_links_size(), 0);
}

// A query fills only the derived fields it lists, and all of them when it lists none.
TEST(ItemDerivedFieldsTest, RequestedFieldsChooseWhatIsFilled) {
  plenko::ds::ItemQueryRequest titles_only;
  titles_only.add_field(plenko::ds::TITLE);
  plenko::ds::Item item = DerivedFieldsItem("c1", "application/pdf");
  FillUrls(PlenkoApiOptions(), UrlFieldsToFill(titles_only), &item);
  FillDerivedFields(DerivedFieldsToFill(titles_only), &item);
  EXPECT_FALSE(item.has_open_url() || item.has_thumbnail_url() || item.has_download_url() ||
               item.has_downloadable());

  plenko::ds::ItemQueryRequest some;
  some.add_field(plenko::ds::DOWNLOAD_URL);
  some.add_field(plenko::ds::DOWNLOADABLE);
  FillUrls(PlenkoApiOptions(), UrlFieldsToFill(some), &item);
  FillDerivedFields(DerivedFieldsToFill(some), &item);
  EXPECT_TRUE(item.has_download_url() && item.has_downloadable());
  EXPECT_FALSE(item.has_open_url());

  plenko::ds::ItemQueryRequest none;
  EXPECT_EQ(UrlFieldsToFill(none),
            (std::vector<plenko::ds::Field>{plenko::ds::OPEN_URL, plenko::ds::THUMBNAIL_URL,
                                            plenko::ds::DOWNLOAD_URL, plenko::ds::EXPORT_LINKS}));
  EXPECT_EQ(DerivedFieldsToFill(none), std::vector<plenko::ds::Field>{plenko::ds::DOWNLOADABLE});
}

}  // namespace
}  // namespace ombrel
