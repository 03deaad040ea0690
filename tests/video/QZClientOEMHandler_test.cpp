// Branding: sections, first-entry lookups, picture decoding, the file on disk and dialog branding.
#include "video/QZClientOEMHandler.h"

#include <QBuffer>
#include <QLabel>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/QZKeys.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDrawUtils.h"

namespace QZClientOEMHandler_test {
namespace {

// Makes a complete picture file in memory, filled with one colour, so the tests need no picture
// files on disk.
QByteArray Encode(const char* format, QSize size, QRgb color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Appends an entry to the list instead of setting a named value, so two pictures may carry the
// same name.
void AddPicture(const IQZDataPtr& pictures, const std::string& name, const std::string& extension,
                const QByteArray& data) {
    IQZDataPtr picture;
    pictures->AddNewQZData(picture);
    picture->SetString("Name", name);
    picture->SetString("Extension", extension);
    picture->SetRawDataFromBuffer("Data", data.constData(), int32_t(data.size()));
}

// Holds one entry for each rule tested below. The two CompanyHeader32 pictures differ in width, 32
// and 64, so the width tells which one was taken. The key "companyname" differs from the name
// asked for in case alone, and "Broken" has a bitmap's extension over bytes that are none.
IQZDataPtr BrandingTree() {
    IQZDataPtr tree = CreateQZData();
    IQZDataPtr texts = tree->SetNewQZData("Texts");
    texts->SetString("ClientCaption", "Branded client");
    texts->SetString("companyname", "lower case");
    IQZDataPtr colors = tree->SetNewQZData("Colors");
    colors->SetInteger("Splitter", 0x00123456);
    IQZDataPtr pictures = tree->SetNewQZData("Pictures");
    AddPicture(pictures, "CompanyHeader32", ".bmp", Encode("BMP", {32, 8}, qRgb(10, 20, 30)));
    AddPicture(pictures, "CompanyHeader32", ".bmp", Encode("BMP", {64, 8}, qRgb(1, 2, 3)));
    AddPicture(pictures, "Photo", ".JPEG", Encode("JPEG", {16, 12}, qRgb(200, 200, 200)));
    AddPicture(pictures, "CompanyIcon", ".ico", Encode("ICO", {16, 16}, qRgb(0, 0, 255)));
    AddPicture(pictures, "CompanyLogo", ".PNG", Encode("PNG", {20, 10}, qRgb(0, 255, 0)));
    AddPicture(pictures, "Broken", ".bmp", QByteArray("not a bitmap"));
    IQZDataPtr sounds = tree->SetNewQZData("Sounds");
    IQZDataPtr sound;
    sounds->AddNewQZData(sound);
    sound->SetString("Name", "alarm");
    sound->SetRawDataFromBuffer("Data", "RIFF", 4);
    return tree;
}

// Gives each test a data folder of its own and no shared handler, so that what
// QZClientOEMHandler() returns depends on the files that test wrote.
class BrandingTest : public ::testing::Test {
  protected:
    // Optional because the folder's path is known only in SetUp. It stays in force until the
    // fixture is destroyed, after TearDown.
    std::optional<TQZScopedDataFolder> m_scopedDataFolder;
    void SetUp() override {
        REQUIRE_GL_APP();
        ConvertKeys();
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder = std::filesystem::path(::testing::TempDir()) / ("branding-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        m_scopedDataFolder.emplace(folder.string());
        // A handler kept from earlier would answer from its own data and never look into this
        // folder.
        FreeQZClientOEMHandler();
    }
    void TearDown() override {
        FreeQZClientOEMHandler();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

TEST_F(BrandingTest, SectionsAnswerByNameAndPicturesDecodeByExtension) {
    TQZClientOEMHandler handler("", false);
    handler.LoadFromQZData(BrandingTree());
    std::string text;
    handler.GetText("ClientCaption", text);
    EXPECT_EQ(text, "Branded client");
    // The variable still holds "Branded client" here, so the empty result shows that a name not
    // found clears the text.
    handler.GetText("CompanyName", text);
    EXPECT_EQ(text, "") << "names compare case-sensitively";
    EXPECT_EQ(handler.GetColor("Splitter"), 0x00123456);
    // A missing colour reads as 0, the same as a stored black, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(handler.GetColor("Footer"), 0);
    ASSERT_NE(handler.GetBitmap("CompanyHeader32"), nullptr);
    EXPECT_EQ(handler.GetBitmap("CompanyHeader32")->width(), 32) << "the first entry of a name wins";
    ASSERT_NE(handler.GetBitmap("Photo"), nullptr) << "\".JPEG\" decodes whatever its case";
    EXPECT_EQ(handler.GetBitmap("Photo")->size(), QSize(16, 12));
    EXPECT_NE(handler.GetIcon("CompanyIcon"), nullptr);
    EXPECT_EQ(handler.GetBitmap("CompanyIcon"), nullptr) << "no bitmap without MakeBitmaps";
    EXPECT_EQ(handler.GetBitmap("CompanyLogo"), nullptr);
    TMemoryStream* logo = handler.GetPictureData("CompanyLogo");
    ASSERT_NE(logo, nullptr) << "a PNG keeps its data";
    EXPECT_GT(logo->Size(), 8);
    // The stream is handed out rewound, so a reader can start at once.
    EXPECT_EQ(logo->Position(), 0);
    // A PNG file starts with the byte 0x89 and then the letters "PNG", hence the step of one byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(logo->Memory()) + 1, 3), "PNG");
    EXPECT_EQ(handler.GetBitmap("Broken"), nullptr);
    EXPECT_NE(handler.GetPictureData("Broken"), nullptr) << "an undecodable picture keeps its data";
    EXPECT_EQ(handler.GetPictureData("Missing"), nullptr);
    ASSERT_NE(handler.GetSound("alarm"), nullptr);
    EXPECT_EQ(handler.GetSound("alarm")->Size(), 4);
}

TEST_F(BrandingTest, TheFileIsReadOnceAndAnUnreadableOneAgainNextTime) {
    // No file: empty answers.
    std::string text = "x";
    QZClientOEMHandler()->GetText("ClientCaption", text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(QZClientOEMHandler()->GetPictureData("CompanyLogo"), nullptr);
    // The handler made without a file is kept as well. Without this call the file written next
    // would not be read.
    FreeQZClientOEMHandler();

    std::string file = (folder / "ClientData.qze").string();
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the handler reads them.
    std::ofstream(file, std::ios::binary) << "garbage that is no encrypted tree";
    EXPECT_ANY_THROW(QZClientOEMHandler());
    EXPECT_ANY_THROW(QZClientOEMHandler()) << "no handler was kept: the file is read again";
    // Replaces the garbage under the same name. No handler was kept after the throws, so the next
    // call reads this file without a FreeQZClientOEMHandler before it.
    BrandingTree()->SaveToEncryptedFile(file, CrypKey2);
    TQZClientOEMHandler* handler = QZClientOEMHandler();
    handler->GetText("ClientCaption", text);
    EXPECT_EQ(text, "Branded client");
    EXPECT_EQ(QZClientOEMHandler(), handler);
}

TEST_F(BrandingTest, DialogBrandingColoursTheFooterOnlyWhenNamed) {
    TQZClientOEMHandler handler("", false);
    handler.LoadFromQZData(BrandingTree());
    QWidget footer;
    QColor before = footer.palette().color(QPalette::Window);
    QLabel header;
    handler.ApplyDialogBranding(&footer, &header);
    EXPECT_EQ(footer.palette().color(QPalette::Window), before) << "no \"Footer\": the page keeps its look";
    EXPECT_FALSE(header.pixmap().isNull());
    EXPECT_EQ(header.pixmap().width(), 32);

    IQZDataPtr tree = BrandingTree();
    // Changes the section inside the tree, so the tree loaded next carries the added colour.
    tree->GetQZData("Colors")->SetInteger("Footer", 0x00FF8000); // VCL: blue 0xFF, green 0x80, red 0
    handler.LoadFromQZData(tree);
    // Either widget may be left out: a null header is passed over and the footer is still
    // coloured.
    handler.ApplyDialogBranding(&footer, nullptr);
    EXPECT_EQ(footer.palette().color(QPalette::Window), QColor(0, 0x80, 0xFF));
}

} // namespace

} // namespace QZClientOEMHandler_test
