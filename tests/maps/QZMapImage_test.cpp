// Map images: the tile cut by a table of sizes, the tile quads and 2D rectangles of the last tile, the full
// and short forms in key order, the SHA-1 of the picture file against Python's hashlib, unreadable and
// missing pictures, and the checks on trees and tiles that come from the server.
#include "maps/store/QZMapImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

#include "foundation/QZStreams.h"

namespace QZMapImage_test {
namespace {

namespace fs = std::filesystem;

// Gives a test a directory of its own and removes it with its contents when the object goes out of
// scope, so files from one test can't be seen by another.
class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/qz_mapimage_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable local array. It returns a pointer into that array, and m_path copies the text
        // before the array goes away.
        m_path = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        // The overload with an error code is used because this runs in a destructor: a failed
        // removal must not throw there and end the test program.
        fs::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (fs::path(m_path) / name).string(); }

  private:
    std::string m_path;
};

// Opening for output truncates, so writing to the same path again replaces the old content, as the
// loop over "broken.png" needs. The stream closes on return, so the bytes are flushed before the
// caller opens the file.
void WriteBytes(const std::string& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// The picture goes through an in-memory buffer, so a test knows the exact file bytes. It can then
// write them to disk, compare their count or cut them short.
QByteArray Encoded(const QImage& picture, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Red, green, blue and yellow quadrants split at (splitX, splitY).
QImage FourColours(int width, int height, int splitX, int splitY) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // RGB32 stores one 32-bit value per pixel, which is why a scan line can be filled as QRgb
        // values. The colours carry FF in the top byte, which that format expects.
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] =
                x < splitX ? (y < splitY ? 0xFFFF0000 : 0xFF0000FF) : (y < splitY ? 0xFF00FF00 : 0xFFFFFF00);
    }
    return picture;
}

// Names are listed by index and not sorted, so comparing the result with a list checks the order
// of the keys as well as their presence.
std::vector<std::string> NamesOf(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// Compares channel by channel and ignores alpha. JPEG changes colours slightly, more so next to
// edges or in tiny tiles, so callers pass a wider tolerance where they need one.
bool ColourNear(QRgb got, QRgb want, int tolerance = 8) {
    return std::abs(qRed(got) - qRed(want)) <= tolerance &&
           std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(got) - qBlue(want)) <= tolerance;
}

// A full form of a picture of the given size, its tiles cut from a grey picture (or as given).
IQZDataPtr FullForm(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    // A flat colour is enough here, because the tests using this form look at counts, sizes and
    // stored bytes and not at the picture's content.
    picture.fill(QColor(128, 128, 128));
    const auto tiles = CutImage(picture);
    IQZDataPtr data = CreateQZData();
    data->SetString("Type", "stImage");
    data->SetInt64("Size", 1234);
    // Twenty bytes is the length of a SHA-1 digest. The value isn't the digest of anything, so
    // these trees can't be used to test hashing.
    data->SetRawDataFromBuffer("Hash", std::string(20, '\x5A').data(), 20);
    data->SetBoolean("HashOnly", false);
    data->SetUTCTime("LastReference", 77);
    data->SetInteger("Width", width);
    data->SetInteger("Height", height);
    IQZDataPtr info;
    WriteMapImageInfo(CreateEmptyMapImageInfo(), info);
    data->SetQZData("ImageData", info);
    IQZDataPtr pieces = data->SetNewQZData("ImagePieces");
    pieces->SetInteger("CutCountX", int32_t(tiles.size()));
    // The row count comes from the first column, hence the guard for a cut without columns. For
    // 1100 x 1500 this stores 2 and 2.
    pieces->SetInteger("CutCountY", tiles.empty() ? 0 : int32_t(tiles[0].size()));
    IQZDataPtr columns = pieces->SetNewQZData("Pieces");
    // The outer level is the column and the inner one the row, so tiles[c][r] ends up as item r of
    // list c. Swapping the loops would still give a 2 x 2 tree, but with two tiles exchanged.
    for (const auto& column : tiles) {
        IQZDataPtr items;
        columns->AddNewQZData(items);
        for (const IQZMemPtr& tile : column)
            items->AddRawDataFromBuffer(tile->GetMemory(), tile->GetSize());
    }
    data->SetString("FileName", "plan.png");
    return data;
}

// The sizes sit on and just past multiples of 1024. Exactly 1024 or 2048 must not add an empty
// tile, while 1025 adds one a single pixel wide; 3100 is 3 * 1024 + 28 and gives four columns.
TEST(MapImageTest, TilesOfPictureSizes) {
    struct Row {
        QSize picture, count;
        std::vector<QSize> lastColumnAndRow; // tile (last, 0), tile (0, last)
    } rows[] = {
        {{1024, 1024}, {1, 1}, {{1024, 1024}, {1024, 1024}}},
        {{1025, 1}, {2, 1}, {{1, 1}, {1024, 1}}},
        {{2048, 300}, {2, 1}, {{1024, 300}, {1024, 300}}},
        {{3100, 1700}, {4, 2}, {{28, 1024}, {1024, 676}}},
        {{1, 4097}, {1, 5}, {{1, 1024}, {1, 1}}},
    };
    for (const Row& row : rows) {
        const QSize count = GetCutCount(row.picture);
        EXPECT_EQ(count, row.count) << row.picture.width() << " x " << row.picture.height();
        // Only the last column and the last row can be smaller than 1024. For 3100 x 1700 tile (3,
        // 0) is 28 x 1024 and tile (0, 1) is 1024 x 676.
        EXPECT_EQ(GetTileSize(row.picture, count.width() - 1, 0), row.lastColumnAndRow[0])
            << row.picture.width();
        EXPECT_EQ(GetTileSize(row.picture, 0, count.height() - 1), row.lastColumnAndRow[1])
            << row.picture.width();
        // The tiles cover the picture exactly.
        int width = 0, height = 0;
        // Widths are added along row 0 and heights along column 0. For 3100 that is 1024 + 1024 +
        // 1024 + 28, so a gap or an overlap would show in the sum.
        for (int c = 0; c < count.width(); ++c)
            width += GetTileSize(row.picture, c, 0).width();
        for (int r = 0; r < count.height(); ++r)
            height += GetTileSize(row.picture, 0, r).height();
        EXPECT_EQ(QSize(width, height), row.picture);
    }
    // Four columns have the indices 0 to 3, so 4 is the first one outside. The answer is an empty
    // size, not a negative remainder.
    EXPECT_EQ(GetTileSize({3100, 1700}, 4, 0), QSize(0, 0)) << "outside the cut";

    // A 1025 x 1 picture really cut: two JPEG files, 1024 x 1 and 1 x 1.
    const auto tiles = CutImage(FourColours(1025, 1, 1024, 1));
    ASSERT_EQ(tiles.size(), 2u);
    ASSERT_EQ(tiles[1].size(), 1u);
    EXPECT_EQ(DecodeMapTile(tiles[0][0], {1024, 1024}).size(), QSize(1024, 1));
    const QImage last = DecodeMapTile(tiles[1][0], {1, 1});
    EXPECT_EQ(last.size(), QSize(1, 1));
    // With the split at x = 1024 the only green pixel is the one in the second tile. A cut that
    // began one pixel early would show red here.
    EXPECT_TRUE(ColourNear(last.pixel(0, 0), 0xFF00FF00, 40)) << std::hex << last.pixel(0, 0);
}

TEST(MapImageTest, QuadAndRectanglesOfTheLastTile) {
    // Half the picture is 1550 x 850, and both the quads and the 2D rectangles are measured from
    // that centre.
    const IQZMapImagePtr image = CreateMapImage(FullForm(3100, 1700));
    ASSERT_EQ(image->GetCutCount(), QSize(4, 2));
    // Tile (3, 1) is 28 x 676, its centre (3086, 1362) in pixels, (1536, 0, -512) on the map plane.
    TQZMapVertex quad[4];
    image->GetTileQuad(3, 1, quad, 0x80FF0000);
    // Each row holds x, z, u and v, going from top left to top right, bottom right and bottom
    // left. The tile begins at pixel (3072, 1024), so x = 3072 - 1550 = 1522 and z = 850 - 1024 =
    // -174: picture rows run down while z runs up. The texture coordinates stop at 28/1024 and
    // 676/1024, the share of a full tile that this one fills.
    const float want[4][5] = {{1522, -174, 0, 0},
                              {1550, -174, 28.0f / 1024, 0},
                              {1550, -850, 28.0f / 1024, 676.0f / 1024},
                              {1522, -850, 0, 676.0f / 1024}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(quad[i].x, want[i][0]) << "corner " << i;
        EXPECT_EQ(quad[i].y, 0) << "corner " << i;
        EXPECT_FLOAT_EQ(quad[i].z, want[i][1]) << "corner " << i;
        EXPECT_FLOAT_EQ(quad[i].u, want[i][2]) << "corner " << i;
        EXPECT_FLOAT_EQ(quad[i].v, want[i][3]) << "corner " << i;
        EXPECT_EQ(quad[i].diffuse, 0x80FF0000u);
        EXPECT_EQ(quad[i].ny, 1);
    }
    // Tile (0, 0) starts at the picture's top-left corner (-1550, +850).
    image->GetTileQuad(0, 0, quad, 0);
    EXPECT_FLOAT_EQ(quad[0].x, -1550);
    EXPECT_FLOAT_EQ(quad[0].z, 850);
    // A full tile uses its whole texture, so the coordinate reaches 1, unlike the last column's
    // 28/1024.
    EXPECT_FLOAT_EQ(quad[2].u, 1);

    // In 2D the vertical axis points down, so the top is 1024 - 850 = 174 where the quad had z =
    // -174. A larger pixelsPerUnit shrinks the rectangle, but the texture share stays the same:
    // 28/1024, 2.8/102.4 and 7/256 are one ratio.
    struct Row {
        double pixelsPerUnit;
        TQZRect rect;
        float texRight, texBottom;
    } rows[] = {
        // d = 1024; centre (1536, 512)
        {1, {1522, 174, 1550, 850}, 28.0f / 1024, 676.0f / 1024},
        // d = 102.4, tile 2.8 x 67.6, centre (153.6, 51.2): 152.2 .. 155, 17.4 .. 85
        {10, {152, 17, 155, 85}, 2.8f / 102.4f, 67.6f / 102.4f},
        // d = 256, tile 7 x 169, centre (384, 128): 380.5 .. 387.5 rounds to even, 43.5 .. 212.5 likewise
        {4, {380, 44, 388, 212}, 7.0f / 256, 169.0f / 256},
    };
    for (const Row& row : rows) {
        TQZRect rect;
        TQZFloatRect texRect;
        image->GetTileRects(3, 1, rect, texRect, row.pixelsPerUnit);
        EXPECT_EQ(rect, row.rect) << row.pixelsPerUnit << ": " << rect.Left << ", " << rect.Top << ", "
                                  << rect.Right << ", " << rect.Bottom;
        EXPECT_EQ(texRect.Left, 0);
        EXPECT_EQ(texRect.Top, 0);
        // The texture edges are quotients of floats and are compared with a margin, whereas the
        // rectangles are rounded to integers and must match exactly.
        EXPECT_NEAR(texRect.Right, row.texRight, 1e-6) << row.pixelsPerUnit;
        EXPECT_NEAR(texRect.Bottom, row.texBottom, 1e-6) << row.pixelsPerUnit;
    }
    TQZRect first;
    TQZFloatRect firstTex;
    image->GetTileRects(0, 0, first, firstTex, 1);
    // The right edge is -1550 + 1024 = -526 and the bottom is -850 + 1024 = 174, which is also the
    // top of the tile below, so neighbours meet without a gap.
    EXPECT_EQ(first, (TQZRect{-1550, -850, -526, 174}));
    EXPECT_EQ(firstTex.Right, 1);
    // This rectangle reaches the full picture size, not the half sizes that bound the centred tile
    // rectangles.
    EXPECT_EQ(image->GetSizeRect().Right, 3100);
    EXPECT_EQ(image->GetSizeRect().Bottom, 1700);
}

// GoogleTest builds a new fixture for each test, so each test gets a fresh folder that is deleted
// when the test ends.
class MapImageFileTest : public ::testing::Test {
  protected:
    TempFolder folder;
};

TEST_F(MapImageFileTest, FullFormInKeyOrderColumnByColumnAndBack) {
    // 1500 x 1100: two columns (1024, 476) and two rows (1024, 76); quadrants split at (700, 500).
    const std::string file = folder.File("plan.png");
    const QByteArray bytes = Encoded(FourColours(1500, 1100, 700, 500), "PNG");
    WriteBytes(file, bytes);
    const TQZMapImageInfo info = CreateMapImageInfo({0, 0, 0}, {100, 0, 0}, {}, 10, {}, false, {1, 1, 1}, {});
    const IQZMapImagePtr image = CreateMapImage(file, info);
    EXPECT_EQ(image->GetState(), sisLoaded);
    EXPECT_FALSE(image->GetHashOnly());
    // An image made from a picture file still has to be written; the one read back from a tree
    // further down must report false.
    EXPECT_TRUE(image->GetNeedsWrite());
    // Without arguments GetSize gives the length of the picture file in bytes. The overload with
    // two output arguments gives the width and height in pixels.
    EXPECT_EQ(image->GetSize(), bytes.size());
    EXPECT_EQ(image->GetFileName(), file);
    EXPECT_TRUE(IsEqualMapCalibration(image->GetImageInfo(), info));
    int32_t width = 0, height = 0;
    image->GetSize(width, height);
    EXPECT_EQ(width, 1500);
    EXPECT_EQ(height, 1100);
    ASSERT_EQ(image->GetCutCount(), QSize(2, 2));

    IQZDataPtr tree;
    image->SaveToQZData(tree);
    EXPECT_EQ(NamesOf(tree),
              (std::vector<std::string>{"Type", "Size", "Hash", "HashOnly", "LastReference", "Width",
                                        "Height", "ImageData", "ImagePieces", "FileName"}));
    // The default passed is true, so a missing key would fail this check instead of passing as
    // false.
    EXPECT_FALSE(tree->GetBoolean("HashOnly", true));
    EXPECT_EQ(tree->GetDataTypeByName("Width"), dtInteger);
    const IQZDataPtr pieces = tree->GetQZData("ImagePieces");
    EXPECT_EQ(NamesOf(pieces), (std::vector<std::string>{"CutCountX", "CutCountY", "Pieces"}));
    const IQZDataPtr columns = pieces->GetQZData("Pieces");
    // The counts are asserted before indexing, so a wrong tree stops the test here and isn't read
    // past its end.
    ASSERT_EQ(columns->GetCount(), 2);
    // Column by column, top to bottom: each piece is the JPEG file of its part of the picture.
    const QSize sizes[2][2] = {{{1024, 1024}, {1024, 76}}, {{476, 1024}, {476, 76}}};
    for (int c = 0; c < 2; ++c) {
        const IQZDataPtr column = columns->GetQZDataByIndex(c);
        // Columns are stored without names and are found by position alone, so their order carries
        // the meaning.
        EXPECT_EQ(columns->GetName(c), "");
        ASSERT_EQ(column->GetCount(), 2);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(column->GetDataTypeByIndex(r), dtRawData);
            const IQZMemPtr piece = column->GetRawDataByIndex(r);
            const QImage decoded = QImage::fromData(piece->GetMemory(), piece->GetSize(), "JPG");
            EXPECT_EQ(decoded.size(), sizes[c][r]) << c << ", " << r;
            // Top-left pixel of tile (c, r) of the picture: (1024c, 1024r).
            const QRgb want =
                c == 0 ? (r == 0 ? 0xFFFF0000 : 0xFF0000FF) : (r == 0 ? 0xFF00FF00 : 0xFFFFFF00);
            // The sample lies two pixels inside the tile. Tile (1, 0) starts at x = 1024, right of
            // the split at 700, and is green; tile (0, 1) starts below the split at 500 and is
            // blue. Exchanged rows and columns would swap these two.
            EXPECT_TRUE(ColourNear(decoded.pixel(2, 2), want, 24)) << c << ", " << r;
        }
    }

    // Back: State 2, NeedsWrite false, every tile byte for byte.
    const IQZMapImagePtr back = CreateMapImage(tree);
    EXPECT_EQ(back->GetState(), sisLoaded);
    EXPECT_FALSE(back->GetNeedsWrite());
    EXPECT_FALSE(back->GetHashOnly());
    EXPECT_EQ(back->GetHash(), image->GetHash());
    EXPECT_EQ(back->GetSize(), image->GetSize());
    EXPECT_EQ(back->GetFileName(), file);
    EXPECT_EQ(back->GetCutCount(), QSize(2, 2));
    EXPECT_TRUE(IsEqualMapCalibration(back->GetImageInfo(), info));
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r) {
            const IQZMemPtr a = image->GetTile(c, r), b = back->GetTile(c, r);
            ASSERT_TRUE(a && b);
            // Sizes are compared first so that memcmp stays inside both buffers. Equal bytes show
            // that the tiles were carried over as stored; encoding them again could change them.
            ASSERT_EQ(a->GetSize(), b->GetSize());
            EXPECT_EQ(std::memcmp(a->GetMemory(), b->GetMemory(), size_t(a->GetSize())), 0);
        }
    // Indices past the end and below zero both give a null tile, not an exception.
    EXPECT_FALSE(back->GetTile(2, 0));
    EXPECT_FALSE(back->GetTile(-1, 0));

    // The short form reads back with State 3 and no tiles.
    IQZDataPtr header;
    // True asks for the short form, which ends after "LastReference": without a size or pieces
    // there is nothing to build tiles from.
    image->SaveHeader(true, header);
    EXPECT_EQ(NamesOf(header),
              (std::vector<std::string>{"Type", "Size", "Hash", "HashOnly", "LastReference"}));
    const IQZMapImagePtr shortImage = CreateMapImage(header);
    EXPECT_EQ(shortImage->GetState(), sisHashOnly);
    EXPECT_TRUE(shortImage->GetHashOnly());
    EXPECT_EQ(shortImage->GetHash(), image->GetHash());
    EXPECT_EQ(shortImage->GetCutCount(), QSize(0, 0));
    EXPECT_FALSE(shortImage->GetTile(0, 0));

    // "FileName" absent reads "[Image]"; "Width" and "Height" absent read -1 (with no pieces).
    tree->Remove("FileName");
    EXPECT_EQ(CreateMapImage(tree)->GetFileName(), "[Image]");
    IQZDataPtr bare;
    // False writes the header with HashOnly off but without a size. The image then counts as
    // loaded although it has no tiles, and the lack of pieces isn't an error because no picture
    // size calls for them.
    image->SaveHeader(false, bare);
    const IQZMapImagePtr noSize = CreateMapImage(bare);
    // Both variables still hold 1500 and 1100 from above, so reading -1 shows that the call wrote
    // them.
    noSize->GetSize(width, height);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(noSize->GetState(), sisLoaded);
}

TEST_F(MapImageFileTest, HashIsTheSHA1OfTheFileAsPythonComputesIt) {
    const std::string file = folder.File("photo.jpg");
    WriteBytes(file, Encoded(FourColours(300, 200, 100, 50), "JPG"));
    // The digest covers the bytes of the file as they lie on disk, not the decoded pixels, which
    // is why another program can compute the same value.
    const TQZMapHash hash = CreateMapImage(file, CreateEmptyMapImageInfo())->GetHash();
    std::string hex;
    for (uint8_t b : hash) {
        // Room for two hex digits and the closing zero. Twenty bytes give 40 lowercase characters,
        // the form hexdigest prints.
        char text[3];
        std::snprintf(text, sizeof(text), "%02x", b);
        hex += text;
    }
    const std::string command = "python3 -c \"import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb')"
                                ".read()).hexdigest())\" '" +
                                file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[128] = {};
    // The line must be read before the pipe is closed. Output and exit status are both checked, so
    // a machine without Python skips the test and doesn't fail it.
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (!read || status != 0) GTEST_SKIP() << "python3 is not available";
    // Only the first 40 characters are taken, which drops the newline that print adds.
    EXPECT_EQ(hex, std::string(line, 40));
}

TEST_F(MapImageFileTest, UnreadablePicturesGiveNoTilesAndMissingFilesRaise) {
    // A PNG file starts with an 8-byte signature and a 25-byte header chunk, so its first 200
    // bytes still tell the size while the pixel data breaks off.
    const QByteArray png = Encoded(FourColours(1200, 900, 10, 10), "PNG");
    struct Row {
        const char* name;
        QByteArray bytes;
        QSize size; // from the header when it could be read
    } rows[] = {
        {"text", QByteArray("this is no picture at all"), {0, 0}},
        {"empty file", QByteArray(), {0, 0}},
        {"PNG cut after its header", png.left(200), {1200, 900}},
    };
    for (const Row& row : rows) {
        const std::string file = folder.File("broken.png");
        WriteBytes(file, row.bytes);
        IQZMapImagePtr image;
        // The variable is declared outside the macro because the checks below still need the image
        // after the guarded statement.
        ASSERT_NO_THROW(image = CreateMapImage(file, CreateEmptyMapImageInfo())) << row.name;
        EXPECT_EQ(image->GetState(), sisHashOnly) << row.name;
        // The hash stays zero even though the file has bytes that could be hashed, while the file
        // size is still reported.
        EXPECT_EQ(image->GetHash(), TQZMapHash{}) << row.name;
        EXPECT_EQ(image->GetCutCount(), QSize(0, 0)) << row.name;
        EXPECT_FALSE(image->GetTile(0, 0)) << row.name;
        EXPECT_EQ(image->GetSize(), row.bytes.size()) << row.name;
        // The value -7 is neither an expected result nor the -1 used for an absent size, so an
        // output left unwritten would be noticed.
        int32_t width = -7, height = -7;
        image->GetSize(width, height);
        EXPECT_EQ(QSize(width, height), row.size) << row.name;
    }
    // A file that can't be opened is an error for the caller, unlike one that opens but holds no
    // readable picture.
    EXPECT_THROW(CreateMapImage(folder.File("missing.png"), CreateEmptyMapImageInfo()), EFOpenError);
}

// Trees from the server: the pieces must be the picture's cut, each tile buffer takes exactly the stored
// bytes.
TEST(MapImageTest, PiecesMustMatchThePictureAndWhatIsPresent) {
    // Each row damages one thing in a fresh valid tree. A width of 2049 needs three columns where
    // two are stored, for example.
    struct Row {
        const char* name;
        std::function<void(IQZDataPtr&)> change;
    } rows[] = {
        {"CutCountX larger than the picture",
         [](IQZDataPtr& t) { t->GetQZData("ImagePieces")->SetInteger("CutCountX", 3); }},
        {"CutCountY smaller than the picture",
         [](IQZDataPtr& t) { t->GetQZData("ImagePieces")->SetInteger("CutCountY", 0); }},
        {"Width grown past the cut", [](IQZDataPtr& t) { t->SetInteger("Width", 2049); }},
        {"a column missing",
         [](IQZDataPtr& t) { t->GetQZData("ImagePieces")->GetQZData("Pieces")->Delete(1); }},
        {"a tile missing",
         [](IQZDataPtr& t) {
             t->GetQZData("ImagePieces")->GetQZData("Pieces")->GetQZDataByIndex(0)->Delete(1);
         }},
        {"a column that is no tree",
         [](IQZDataPtr& t) {
             IQZDataPtr pieces = t->GetQZData("ImagePieces")->GetQZData("Pieces");
             pieces->Delete(1);
             // The wrong item takes the place of the deleted one, so the count stays 2 and only
             // the type of the item can give it away.
             pieces->AddInteger(5);
         }},
        {"a tile that is no raw item",
         [](IQZDataPtr& t) {
             IQZDataPtr column = t->GetQZData("ImagePieces")->GetQZData("Pieces")->GetQZDataByIndex(1);
             column->Delete(1);
             column->AddString("tile");
         }},
        {"no pieces for a picture with tiles", [](IQZDataPtr& t) { t->Remove("ImagePieces"); }},
        {"no Pieces list", [](IQZDataPtr& t) { t->GetQZData("ImagePieces")->Remove("Pieces"); }},
    };
    for (const Row& row : rows) {
        IQZDataPtr tree = FullForm(1100, 1500); // 2 x 2
        // The untouched tree has to load first; otherwise the exception below could come from the
        // helper and not from the change.
        ASSERT_NO_THROW(CreateMapImage(tree)) << row.name;
        row.change(tree);
        EXPECT_THROW(CreateMapImage(tree), EQZMapImageError) << row.name;
        // Read again into an image that held a picture: it keeps no tiles and claims no content.
        TQZMapImage image;
        // A successful load comes first so that the failed one has something to clear. Tiles of
        // the old picture must not remain beside the data of a rejected tree.
        image.LoadFromQZData(FullForm(1100, 1500));
        ASSERT_EQ(image.GetState(), sisLoaded);
        EXPECT_THROW(image.LoadFromQZData(tree), EQZMapImageError) << row.name;
        EXPECT_EQ(image.GetState(), sisHashOnly) << row.name;
        EXPECT_EQ(image.GetCutCount(), QSize(0, 0)) << row.name;
        EXPECT_FALSE(image.GetTile(0, 0)) << row.name;
    }
    // An empty piece is a tile that could not be made: kept empty, its place kept.
    IQZDataPtr tree = FullForm(1100, 1500);
    IQZDataPtr column = tree->GetQZData("ImagePieces")->GetQZData("Pieces")->GetQZDataByIndex(1);
    const IQZMemPtr stored = column->GetRawDataByIndex(1);
    // The item is replaced, not deleted, so the column keeps two entries and still matches the
    // cut.
    column->SetRawDataByIndex(0, CreateQZMem());
    const IQZMapImagePtr image = CreateMapImage(tree);
    EXPECT_FALSE(image->GetTile(1, 0));
    ASSERT_TRUE(image->GetTile(1, 1));
    EXPECT_EQ(image->GetTile(1, 1)->GetSize(), stored->GetSize()) << "exactly the stored size";
    EXPECT_EQ(std::memcmp(image->GetTile(1, 1)->GetMemory(), stored->GetMemory(), size_t(stored->GetSize())),
              0);
    IQZDataPtr again;
    image->SaveToQZData(again);
    const IQZDataPtr againColumn = again->GetQZData("ImagePieces")->GetQZData("Pieces")->GetQZDataByIndex(1);
    ASSERT_EQ(againColumn->GetCount(), 2);
    // The empty tile is written as an item of length zero. Leaving it out would move tile (1, 1)
    // up to row 0 and make the saved tree fail its own check on reading.
    EXPECT_EQ(againColumn->GetRawDataSizeByIndex(0), 0);
}

// Tile JPEG files: quality 90, and a decoded tile never larger than the part of the picture it stands for.
TEST(MapImageTest, TileJPEGQualityAndSizeChecks) {
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 100, 50));
    const IQZMemPtr jpeg = EncodeMapTileJPEG(picture);
    ASSERT_TRUE(jpeg);

    // The luminance table of quality 90 (libjpeg's scaling of the standard table), read by libjpeg itself.
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before the decompressor is created, since libjpeg
    // reports failures through it. The standard handler ends the process on a fatal error, which
    // is acceptable only because this input was just encoded here.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg->GetMemory(), static_cast<unsigned long>(jpeg->GetSize()));
    // Reading the header is enough: the quantisation tables come before the image data, so no
    // pixels need decoding.
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    ASSERT_TRUE(info.quant_tbl_ptrs[0]);
    // Quality 90 scales the standard table by 200 - 2 * 90 = 20 percent, rounded as (value * 20 +
    // 50) / 100 in integers. The first entry, 16, gives 370 / 100 = 3, and the last of the row,
    // 61, gives 1270 / 100 = 12. Another quality would change these numbers.
    const uint16_t firstRow[8] = {3, 2, 2, 3, 5, 8, 10, 12};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[i], firstRow[i]) << i;
    EXPECT_EQ(info.image_width, 40u);
    jpeg_destroy_decompress(&info);

    struct Row {
        const char* name;
        QSize maxSize;
        bool decoded;
    } rows[] = {
        {"exactly the tile", {40, 20}, true},
        {"a larger tile", {1024, 1024}, true},
        {"one column narrower", {39, 20}, false},
        {"one row lower", {40, 19}, false},
        {"no tile", {0, 0}, false},
    };
    for (const Row& row : rows) {
        // The size passed is an upper limit for each side, not the expected size: 1024 x 1024
        // accepts the 40 x 20 tile, while 39 x 20 rejects it for one column.
        const QImage decoded = DecodeMapTile(jpeg, row.maxSize);
        EXPECT_EQ(!decoded.isNull(), row.decoded) << row.name;
        if (!row.decoded) continue;
        EXPECT_EQ(decoded.size(), QSize(40, 20)) << row.name;
        EXPECT_TRUE(ColourNear(decoded.pixel(20, 10), qRgb(200, 100, 50), 6)) << row.name;
    }
    // BMP tiles pass the same size check before they are decoded.
    QByteArray bmp;
    {
        // The inner block ends the buffer's life, and with it the writing, before the bytes are
        // used.
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "BMP");
    }
    IQZMemPtr bmpTile = CreateQZMemSized(int32_t(bmp.size()));
    std::memcpy(bmpTile->GetMemory(), bmp.constData(), size_t(bmp.size()));
    const QImage fromBmp = DecodeMapTile(bmpTile, {40, 20});
    EXPECT_EQ(fromBmp.size(), QSize(40, 20));
    // BMP stores the colour without loss, so it's compared exactly: C8, 64 and 32 are 200, 100 and
    // 50. The mask drops the alpha byte.
    EXPECT_EQ(fromBmp.pixel(5, 5) & 0xFFFFFF, 0xC86432u);
    EXPECT_TRUE(DecodeMapTile(bmpTile, {40, 19}).isNull()) << "a BMP tile larger than its part";
    // The 14-byte and 40-byte BMP headers leave 26 bytes here for 800 pixels, so the size can be
    // read but the picture can't be completed.
    IQZMemPtr bmpCut = CreateQZMemSized(80);
    std::memcpy(bmpCut->GetMemory(), bmp.constData(), 80);
    EXPECT_TRUE(DecodeMapTile(bmpCut, {1024, 1024}).isNull()) << "a BMP file cut short";

    // Bytes that are no JPEG file, or one cut short, decode to nothing and raise nothing.
    IQZMemPtr junk = CreateQZMemSized(64);
    // A run of 0x41 begins neither like a JPEG file (FF D8) nor like a BMP file ("BM").
    std::memset(junk->GetMemory(), 0x41, 64);
    EXPECT_TRUE(DecodeMapTile(junk, {1024, 1024}).isNull());
    IQZMemPtr cut = CreateQZMemSized(jpeg->GetSize() / 3);
    std::memcpy(cut->GetMemory(), jpeg->GetMemory(), size_t(cut->GetSize()));
    // Only the absence of an exception is checked for the shortened JPEG; the returned image is
    // not examined.
    EXPECT_NO_THROW(DecodeMapTile(cut, {1024, 1024}));
    // A null tile is valid input and gives a null image, so the result of GetTile can be passed on
    // without a check.
    EXPECT_TRUE(DecodeMapTile(nullptr, {1024, 1024}).isNull());
}

} // namespace

} // namespace QZMapImage_test
