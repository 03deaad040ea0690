/*
 * Lets the operator pick a video compressor with its settings and turns the choice into an
 * AVICOMPRESSOPTIONS record. The installed codecs are asked once, when the dialog is built; what
 * they answer travels as item data in the combo box, and a change of entry enables and presets the
 * other controls from it. Incoming options are laid over those presets, so the order of steps in
 * the constructor matters. Options reads the controls back, and AVISaveOptions copies its result
 * to the caller only on OK.
 */
#include "playback/export/QZAviSaveOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/codec/QZCodecManager.h"

namespace {

struct TCompressorEntry {
    uint32_t Handler = 0;
    uint32_t Flags = 0;
    uint32_t DefaultQuality = ICQUALITY_DEFAULT;
    QString Description;
};

// Walks the codec manager's list by index until ICInfo reports no more. Each codec is opened just
// to be queried and closed again before the next, and one that does not open is left out of the
// choice.
std::vector<TCompressorEntry> InstalledCompressors() {
    std::vector<TCompressorEntry> entries;
    ICINFO listed;
    for (uint32_t index = 0; ICInfo(ICTYPE_VIDEO, index, &listed); ++index) {
        HIC hic = ICOpen(listed.fccType, listed.fccHandler, ICMODE_QUERY);
        if (!hic) continue;
        ICINFO info;
        TCompressorEntry entry;
        entry.Handler = listed.fccHandler;
        // Where the codec gives no details, Flags stays 0, so the dialog later disables quality,
        // key-frame and data-rate choices for it, and the name falls back to the handler's four
        // characters.
        if (ICGetInfo(hic, &info, sizeof(info)) > 0) {
            entry.Flags = info.dwFlags;
            entry.Description = QString::fromUtf16(info.szDescription);
        }
        if (entry.Description.isEmpty())
            entry.Description = QString::fromStdString(FourCCToString(entry.Handler));
        entry.DefaultQuality = ICGetDefaultQuality(hic);
        ICClose(hic);
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

TQZAviSaveOptionsDialog::TQZAviSaveOptionsDialog(QWidget* parent, uint32_t flags,
                                                 const AVICOMPRESSOPTIONS& options)
    : QDialog(parent), m_options(options) {
    setObjectName("AviSaveOptionsDialog");
    setWindowTitle("Video Compression");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_compressor = new QComboBox(this);
    m_compressor->setObjectName("Compressor");
    // The item data is read by position elsewhere: 0 the handler, 1 the capability flags, 2 the
    // default quality. SelectCompressor, CompressorChanged and Options must change along with this
    // order.
    for (const TCompressorEntry& entry : InstalledCompressors())
        m_compressor->addItem(entry.Description,
                              QVariantList{entry.Handler, entry.Flags, entry.DefaultQuality});
    form->addRow("Compressor:", m_compressor);

    m_quality = new QSpinBox(this);
    m_quality->setObjectName("Quality");
    m_quality->setRange(0, 100);
    m_quality->setSuffix(" %");
    form->addRow("Compression quality:", m_quality);

    m_keyFrameCheck = new QCheckBox("Key frame every", this);
    m_keyFrameCheck->setObjectName("KeyFrameCheck");
    m_keyFrameEvery = new QSpinBox(this);
    m_keyFrameEvery->setObjectName("KeyFrameEvery");
    m_keyFrameEvery->setRange(1, 9999);
    m_keyFrameEvery->setSuffix(" frames");
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(m_keyFrameCheck);
    keyRow->addWidget(m_keyFrameEvery);
    m_dataRateCheck = new QCheckBox("Data rate", this);
    m_dataRateCheck->setObjectName("DataRateCheck");
    m_dataRate = new QSpinBox(this);
    m_dataRate->setObjectName("DataRate");
    m_dataRate->setRange(1, 1000000);
    m_dataRate->setSuffix(" KB/sec");
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(m_dataRateCheck);
    rateRow->addWidget(m_dataRate);
    if (flags & ICMF_CHOOSE_KEYFRAME) layout->addLayout(keyRow);
    if (flags & ICMF_CHOOSE_DATARATE) layout->addLayout(rateRow);
    // The controls are children of the dialog even where their row was not laid out, so they have
    // to be hidden explicitly. Hiding does not disable them: a setting that came in with the
    // options still goes out through Options.
    for (QWidget* widget : {static_cast<QWidget*>(m_keyFrameCheck), static_cast<QWidget*>(m_keyFrameEvery)})
        widget->setVisible(flags & ICMF_CHOOSE_KEYFRAME);
    for (QWidget* widget : {static_cast<QWidget*>(m_dataRateCheck), static_cast<QWidget*>(m_dataRate)})
        widget->setVisible(flags & ICMF_CHOOSE_DATARATE);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("Buttons");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Without AVICOMPRESSF_VALID the numbers in the record are not used and 15 frames and 300
    // KB/sec are offered. With it, 307200 bytes per second shows as 300; a rate below 1024 divides
    // to 0 and the spin box raises it to its minimum of 1.
    const bool valid = options.dwFlags & AVICOMPRESSF_VALID;
    m_keyFrameCheck->setChecked(valid && (options.dwFlags & AVICOMPRESSF_KEYFRAMES));
    m_keyFrameEvery->setValue(valid && options.dwKeyFrameEvery ? int(options.dwKeyFrameEvery) : 15);
    m_dataRateCheck->setChecked(valid && (options.dwFlags & AVICOMPRESSF_DATARATE));
    m_dataRate->setValue(valid && options.dwBytesPerSecond ? int(options.dwBytesPerSecond / 1024) : 300);
    // Connected only after the list is filled and all controls exist, since filling the combo box
    // already changes its current index.
    connect(m_compressor, &QComboBox::currentIndexChanged, this, [this] { CompressorChanged(); });
    // An unlisted handler leaves the first entry current, whose presets are then applied here.
    if (!SelectCompressor(options.fccHandler)) CompressorChanged();
    // Has to follow the selection, because CompressorChanged puts the codec's default into the
    // quality box.
    if (valid && options.dwQuality <= ICQUALITY_HIGH) m_quality->setValue(int(options.dwQuality / 100));
}

bool TQZAviSaveOptionsDialog::SelectCompressor(uint32_t fccHandler) {
    for (int i = 0; i < m_compressor->count(); ++i)
        if (m_compressor->itemData(i).toList().value(0).toUInt() == fccHandler) {
            m_compressor->setCurrentIndex(i);
            // Called directly as well, because setCurrentIndex emits nothing when the entry is
            // already the current one.
            CompressorChanged();
            return true;
        }
    return false;
}

// Applies the current entry's capabilities and default quality. With an empty list the item data
// is empty too, its values read as 0, and every setting is disabled.
void TQZAviSaveOptionsDialog::CompressorChanged() {
    const QVariantList data = m_compressor->currentData().toList();
    const uint32_t capabilities = data.value(1).toUInt();
    const uint32_t defaultQuality = data.value(2).toUInt();
    m_quality->setEnabled(capabilities & VIDCF_QUALITY);
    // Codec quality counts in hundredths of a percent, so 8500 shows as 85. A value above
    // ICQUALITY_HIGH is no real quality and shows as 75.
    m_quality->setValue(defaultQuality <= ICQUALITY_HIGH ? int(defaultQuality / 100) : 75);
    m_keyFrameCheck->setEnabled(capabilities & VIDCF_TEMPORAL);
    m_keyFrameEvery->setEnabled(capabilities & VIDCF_TEMPORAL);
    m_dataRateCheck->setEnabled(capabilities & VIDCF_CRUNCH);
    m_dataRate->setEnabled(capabilities & VIDCF_CRUNCH);
}

AVICOMPRESSOPTIONS TQZAviSaveOptionsDialog::Options() const {
    // Starts from the record passed in, so fields without a control keep their values; the flags,
    // however, are built anew.
    AVICOMPRESSOPTIONS options = m_options;
    options.fccType = streamtypeVIDEO;
    options.fccHandler = m_compressor->currentData().toList().value(0).toUInt();
    options.dwQuality = m_quality->isEnabled() ? uint32_t(m_quality->value()) * 100 : ICQUALITY_DEFAULT;
    options.dwFlags = AVICOMPRESSF_VALID;
    if (m_keyFrameCheck->isEnabled() && m_keyFrameCheck->isChecked())
        options.dwFlags |= AVICOMPRESSF_KEYFRAMES;
    if (m_dataRateCheck->isEnabled() && m_dataRateCheck->isChecked())
        options.dwFlags |= AVICOMPRESSF_DATARATE;
    // Both numbers are stored even when their flag is not set; the flags tell whether they were
    // chosen. 300 KB/sec becomes 307200.
    options.dwKeyFrameEvery = uint32_t(m_keyFrameEvery->value());
    options.dwBytesPerSecond = uint32_t(m_dataRate->value()) * 1024;
    return options;
}

intptr_t AVISaveOptions(QWidget* parent, uint32_t flags, int32_t streams, const PAVISTREAM* streamList,
                        AVICOMPRESSOPTIONS** options) {
    // The stream only has to be there; nothing is read from it.
    if (streams < 1 || !streamList || !streamList[0] || !options || !options[0]) return 0;
    TQZAviSaveOptionsDialog dialog(parent, flags, *options[0]);
    if (dialog.exec() != QDialog::Accepted) return 0;
    *options[0] = dialog.Options();
    return 1;
}

#include "moc_QZAviSaveOptions.cpp"
