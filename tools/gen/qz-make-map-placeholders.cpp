// Writes the map item store's placeholders into the given "Data" folder: the pictures
// "Map/Textures/WaitImage.bmp" and "Map/Textures/NotFoundImage.bmp", and the model trees "Map/WaitModel.qze"
// and "Map/NotFoundModel.qze" encrypted with the general key (CrypKey2, from the shipped key folder unless
// QZ_KEY_DIR names another). The models are small boxes read from ".x" text: grey for "waiting", red for
// "not found"; the pictures are drawn here (a grey hour-glass, a red cross).
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZKeys.h"

namespace {

// A box of 2 x 2 x 2 map units standing on the ground, faces clockwise seen from outside.
std::string BoxModel(const char* colour) {
    return std::string("xof 0303txt 0032\n"
                       "Mesh Box {\n"
                       " 8; -1;0;-1;, -1;2;-1;, 1;2;-1;, 1;0;-1;, -1;0;1;, -1;2;1;, 1;2;1;, 1;0;1;;\n"
                       " 6; 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;\n"
                       " MeshMaterialList { 1; 6; 0,0,0,0,0,0;; Material { ") +
           colour + "; 1.0;; 8.0; 0.2; 0.2; 0.2;; 0.0; 0.0; 0.0;; } }\n}\n";
}

IQZDataPtr ModelTree(const std::string& x, const char* name) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetInt64("Size", int64_t(x.size()));
    tree->SetString("Category", "mstNone");
    tree->SetString("DisplayName", name);
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", x.data(), int32_t(x.size()));
    return tree;
}

QImage Picture(bool notFound) {
    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(QColor(224, 224, 224));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(notFound ? QColor(200, 30, 30) : QColor(96, 96, 96), 18, Qt::SolidLine, Qt::RoundCap));
    if (notFound) {
        painter.drawLine(60, 60, 196, 196);
        painter.drawLine(196, 60, 60, 196);
    } else {
        painter.setBrush(QColor(160, 160, 160));
        painter.drawPolygon(QPolygon({QPoint(64, 48), QPoint(192, 48), QPoint(64, 208), QPoint(192, 208)}));
    }
    return picture;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Data folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path data = argv[1];
    try {
        ConvertKeys();
        fs::create_directories(data / "Map" / "Textures");
        ModelTree(BoxModel("0.6; 0.6; 0.6"), "Waiting")
            ->SaveToEncryptedFile((data / "Map" / "WaitModel.qze").string(), CrypKey2);
        ModelTree(BoxModel("0.8; 0.1; 0.1"), "Not found")
            ->SaveToEncryptedFile((data / "Map" / "NotFoundModel.qze").string(), CrypKey2);
        if (!Picture(false).save(
                QString::fromStdString((data / "Map" / "Textures" / "WaitImage.bmp").string()), "BMP") ||
            !Picture(true).save(
                QString::fromStdString((data / "Map" / "Textures" / "NotFoundImage.bmp").string()), "BMP"))
            throw std::runtime_error("cannot write the placeholder pictures");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
