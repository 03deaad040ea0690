#pragma once
// The compression-options dialog: the installed video compressors of the codec manager by description
// ("Full Frames (Uncompressed)" is "DIB "), with the quality, key-frame and data-rate choices each
// compressor supports. AVISaveOptions shows it modally for the first stream and fills the options record
// on OK (fccType 'vids', the handler, AVICOMPRESSF_VALID and the chosen flags); Cancel leaves it alone.
#include <cstdint>

#include <QDialog>

#include "platform/codec/QZAviFile.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

constexpr uint32_t ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr uint32_t ICMF_CHOOSE_DATARATE = 0x0002;
constexpr uint32_t ICMF_CHOOSE_PREVIEW = 0x0004;

// Non-zero when the operator confirmed. Only the first stream's options are chosen.
intptr_t AVISaveOptions(QWidget* parent, uint32_t flags, int32_t streams, const PAVISTREAM* streamList,
                        AVICOMPRESSOPTIONS** options);

class TQZAviSaveOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    TQZAviSaveOptionsDialog(QWidget* parent, uint32_t flags, const AVICOMPRESSOPTIONS& options);

    // The options as chosen now.
    AVICOMPRESSOPTIONS Options() const;
    // Selects a compressor by handler; false when it is not listed.
    bool SelectCompressor(uint32_t fccHandler);

  private:
    void CompressorChanged();

    AVICOMPRESSOPTIONS m_options;
    QComboBox* m_compressor = nullptr;
    QSpinBox* m_quality = nullptr;
    QCheckBox* m_keyFrameCheck = nullptr;
    QSpinBox* m_keyFrameEvery = nullptr;
    QCheckBox* m_dataRateCheck = nullptr;
    QSpinBox* m_dataRate = nullptr;
};
