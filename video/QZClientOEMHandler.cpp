/*
 * Loads named texts, colours, pictures and sounds from a data tree into lists and answers lookups
 * by linear search. A picture copies its raw bytes and tries to decode them while it is being
 * built, so a later lookup only hands out a pointer. Those pointers stay owned by the handler and
 * go bad at the next load of non-null data or when the handler is freed. A picture that cannot be
 * decoded still keeps its bytes for GetPictureData.
 */
#include "video/QZClientOEMHandler.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMem.h"
#include "video/QZDrawUtils.h"

namespace {

// Returned by reference so that creation and release can both replace the one owner.
std::unique_ptr<TQZClientOEMHandler>& Instance() {
    static std::unique_ptr<TQZClientOEMHandler> handler;
    return handler;
}

// The result points into the list and null means absent, which keeps a stored 0 or empty text
// distinct from a missing name.
template <class T>
const T* Find(const std::vector<std::pair<std::string, T>>& list, const std::string& name) {
    for (const auto& [key, value] : list)
        if (key == name) return &value;
    return nullptr;
}

QByteArray BytesOf(TMemoryStream& stream) {
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
}

} // namespace

// Handler is set before Load runs because Decode reads its MakeBitmaps.
TQZClientOEMHandler::TQZPicture::TQZPicture(TQZClientOEMHandler* handler, const IQZDataPtr& data)
    : Handler(handler) {
    Load(data);
}

void TQZClientOEMHandler::TQZPicture::Load(const IQZDataPtr& data) {
    CheckResOnReplace = data->GetAsBoolean("CheckResOnReplace");
    Name = data->GetAsString("Name");
    Extension = data->GetAsString("Extension");
    // A failure here leaves no Data and ends the load; a missing or empty blob gives an empty
    // stream instead.
    try {
        auto stream = std::make_unique<TMemoryStream>();
        IQZMemPtr raw = data->GetAsRawData("Data");
        if (raw && raw->GetSize() > 0) stream->Write(raw->GetPtr(), raw->GetSize());
        Data = std::move(stream);
    } catch (const std::exception& e) {
        DebugPrintException(e);
        Data.reset();
    }
    if (!Data) return;
    Data->SetPosition(0);
    // Decoding has its own try so that its failure costs the Bitmap but not the bytes.
    try {
        Decode();
    } catch (const std::exception& e) {
        DebugPrintException(e);
        Bitmap.reset();
    }
    Data->SetPosition(0);
}

void TQZClientOEMHandler::TQZPicture::Decode() {
    // Lowered in a copy, so ".JPG" matches while Extension keeps its spelling. The leading dot is
    // part of the match.
    std::string extension = Extension;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    QByteArray bytes = BytesOf(*Data);
    if (extension == ".bmp" || extension == ".jpg" || extension == ".jpeg") {
        QImage image;
        if (!image.loadFromData(bytes, extension == ".bmp" ? "BMP" : "JPEG")) return;
        Bitmap = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32));
        Size = QPoint(image.width(), image.height());
    } else if (extension == ".ico") {
        QImage image;
        if (!image.loadFromData(bytes, "ICO")) return; // an unreadable icon is dropped
        Icon = std::make_unique<QIcon>(QPixmap::fromImage(image));
        Size = QPoint(image.width(), image.height());
        // An icon gets a Bitmap only on request; the process-wide handler passes false, so
        // GetBitmap returns null for its icons.
        if (Handler && Handler->MakeBitmaps)
            Bitmap = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32));
    } else if (extension == ".dds") {
        // Only the size, read from the header within the picture's bytes: magic, header size 124, flags,
        // height, width.
        if (bytes.size() >= 20 && bytes.startsWith("DDS ")) {
            // Assembles a little-endian value. Going through uint8_t first prevents sign
            // extension, which would turn a byte 0x80 into 0xFFFFFF80 where char is signed.
            auto word = [&bytes](int at) {
                return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                       uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
            };
            uint32_t height = word(12), width = word(16);
            // A larger value would turn negative as an int, so Size then stays (0, 0).
            if (width <= 0x7FFFFFFF && height <= 0x7FFFFFFF) Size = QPoint(int(width), int(height));
        }
    }
    // Any other extension: nothing decoded; the data stays for textures.
}

TQZClientOEMHandler::TQZClientOEMHandler(const std::string& fileName, bool makeBitmaps)
    : MakeBitmaps(makeBitmaps) {
    // With the error code, a failed existence check counts as no file instead of throwing; the
    // handler then starts with empty lists.
    std::error_code error;
    if (!fileName.empty() && std::filesystem::exists(fileName, error))
        LoadFromQZData(CreateQZDataFromEncryptedFile(fileName, CrypKey2));
}

void TQZClientOEMHandler::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    // Cleared only after the null test, so null data leaves the earlier content in place.
    m_texts.clear(), m_colors.clear(), m_pictures.clear(), m_sounds.clear();
    if (IQZDataPtr texts = data->GetAsQZData("Texts"))
        for (int32_t i = 0; i < texts->GetCount(); ++i)
            m_texts.emplace_back(texts->GetName(i), texts->GetStringByIndex(i));
    if (IQZDataPtr colors = data->GetAsQZData("Colors"))
        for (int32_t i = 0; i < colors->GetCount(); ++i)
            m_colors.emplace_back(colors->GetName(i), colors->GetIntegerByIndex(i));
    if (IQZDataPtr pictures = data->GetAsQZData("Pictures"))
        for (int32_t i = 0; i < pictures->GetCount(); ++i) {
            IQZDataPtr item = pictures->GetQZDataByIndex(i);
            if (!item) continue;
            auto picture = std::make_unique<TQZPicture>(this, item);
            std::string name = picture->Name;
            m_pictures.emplace_back(name, std::move(picture));
        }
    if (IQZDataPtr sounds = data->GetAsQZData("Sounds"))
        for (int32_t i = 0; i < sounds->GetCount(); ++i) {
            // One try for each entry: a sound that throws is logged and skipped, and the loop goes
            // on to the next.
            try {
                IQZDataPtr item = sounds->GetQZDataByIndex(i);
                auto stream = std::make_unique<TMemoryStream>();
                IQZMemPtr raw = item->GetAsRawData("Data");
                if (raw && raw->GetSize() > 0) stream->Write(raw->GetPtr(), raw->GetSize());
                // Writing left the position at the end; rewind for the reader.
                stream->SetPosition(0);
                m_sounds.emplace_back(item->GetAsString("Name"), std::move(stream));
            } catch (const std::exception& e) {
                DebugPrintException(e);
            }
        }
}

// Overwrites text even when the name is absent, so a default placed there by the caller is lost.
void TQZClientOEMHandler::GetText(const std::string& name, std::string& text) const {
    const std::string* found = Find(m_texts, name);
    text = found ? *found : std::string();
}

// A stored 0 looks the same as an absent name; HasColor tells them apart.
int32_t TQZClientOEMHandler::GetColor(const std::string& name) const {
    const int32_t* found = Find(m_colors, name);
    return found ? *found : 0;
}

bool TQZClientOEMHandler::HasColor(const std::string& name) const {
    return Find(m_colors, name) != nullptr;
}

const TQZClientOEMHandler::TQZPicture* TQZClientOEMHandler::FindPicture(const std::string& name) const {
    const std::unique_ptr<TQZPicture>* found = Find(m_pictures, name);
    return found ? found->get() : nullptr;
}

// Null for an unknown name and also for a picture that has no icon.
const QIcon* TQZClientOEMHandler::GetIcon(const std::string& name) const {
    const TQZPicture* picture = FindPicture(name);
    return picture ? picture->Icon.get() : nullptr;
}

const QImage* TQZClientOEMHandler::GetBitmap(const std::string& name) const {
    const TQZPicture* picture = FindPicture(name);
    return picture ? picture->Bitmap.get() : nullptr;
}

// Callers share the one stream and its read position, which is rewound at load but not here.
TMemoryStream* TQZClientOEMHandler::GetPictureData(const std::string& name) const {
    const TQZPicture* picture = FindPicture(name);
    return picture ? picture->Data.get() : nullptr;
}

TMemoryStream* TQZClientOEMHandler::GetSound(const std::string& name) const {
    const std::unique_ptr<TMemoryStream>* found = Find(m_sounds, name);
    return found ? found->get() : nullptr;
}

// Without a bitmap of that name the label keeps what it shows.
void TQZClientOEMHandler::AssignPicture(QLabel* image, const std::string& name) const {
    const QImage* bitmap = GetBitmap(name);
    if (image && bitmap) image->setPixmap(QPixmap::fromImage(*bitmap));
}

void TQZClientOEMHandler::ApplyDialogBranding(QWidget* footer, QLabel* image) const {
    if (footer && HasColor("Footer")) {
        // A child widget does not normally paint its own background, so without this the Window
        // colour would not show.
        footer->setAutoFillBackground(true);
        QPalette palette = footer->palette();
        palette.setColor(QPalette::Window, VCLColorToQColor(uint32_t(GetColor("Footer"))));
        footer->setPalette(palette);
    }
    AssignPicture(image, "CompanyHeader32");
}

// A missing file still makes a handler, an empty one, and it is kept: a file that appears later is
// read only after FreeQZClientOEMHandler.
TQZClientOEMHandler* QZClientOEMHandler() {
    if (!Instance())
        Instance() = std::make_unique<TQZClientOEMHandler>(DataFolder() + "/ClientData.qze", false);
    return Instance().get();
}

void FreeQZClientOEMHandler() {
    Instance().reset();
}
