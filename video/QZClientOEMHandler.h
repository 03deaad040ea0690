#pragma once
// Branding: the optional encrypted data file "ClientData.qze" in the Data folder carries texts, colours,
// pictures and sounds under names. The handler reads it once and answers by name; a page that gets no answer
// keeps its own look. Lookups are case-sensitive and the first entry of a name wins.
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZStreams.h"

class QLabel;
class QWidget;

class TQZClientOEMHandler {
  public:
    class TQZPicture {
      public:
        TQZPicture(TQZClientOEMHandler* handler, const IQZDataPtr& data);
        std::unique_ptr<QIcon> Icon;
        std::string Name;
        std::unique_ptr<QImage> Bitmap;
        std::unique_ptr<TMemoryStream> Data;
        TQZClientOEMHandler* Handler = nullptr;
        std::string Extension;
        QPoint Size;
        bool CheckResOnReplace = false;

      private:
        void Load(const IQZDataPtr& data);
        void Decode();
    };

    // Reads fileName with CrypKey2 when it exists; a file that cannot be read raises.
    TQZClientOEMHandler(const std::string& fileName, bool makeBitmaps);
    void LoadFromQZData(const IQZDataPtr& data);

    void GetText(const std::string& name, std::string& text) const;
    // A VCL colour; 0 when absent.
    int32_t GetColor(const std::string& name) const;
    bool HasColor(const std::string& name) const;
    const QIcon* GetIcon(const std::string& name) const;
    const QImage* GetBitmap(const std::string& name) const;
    TMemoryStream* GetPictureData(const std::string& name) const;
    TMemoryStream* GetSound(const std::string& name) const;
    void AssignPicture(QLabel* image, const std::string& name) const;
    // Colours the footer only when "Footer" exists (an absent name keeps the page's look), then puts
    // "CompanyHeader32" into the image.
    void ApplyDialogBranding(QWidget* footer, QLabel* image) const;

    bool MakeBitmaps = false;

  private:
    const TQZPicture* FindPicture(const std::string& name) const;
    std::vector<std::pair<std::string, std::string>> m_texts;
    std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> m_sounds;
    std::vector<std::pair<std::string, int32_t>> m_colors;
    std::vector<std::pair<std::string, std::unique_ptr<TQZPicture>>> m_pictures;
};

// The process-wide handler, made on first use from DataFolder() + "/ClientData.qze". A file that cannot be
// read raises and leaves no handler, so the next call reads it again.
TQZClientOEMHandler* QZClientOEMHandler();
// Frees the handler (program end, tests).
void FreeQZClientOEMHandler();
