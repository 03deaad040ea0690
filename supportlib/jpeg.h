#pragma once
// The JPEG layer of the own codecs: a compressor and a decompressor over libjpeg that work on raw pixel rows
// (not on images), so the codecs can hand over an image's first pixel and its row layout.
//
// Pixels crossing this layer are 4 bytes wide (Y, Cb, Cr or R, G, B plus an unused byte) except grey output.
// Every libjpeg failure resets the libjpeg object, so the same encoder or decoder serves the next call, and
// leaves the call as EJPEGFailure.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// libjpeg's fatal error as it leaves this layer. Deliberately not a standard exception: the exports report it
// with the library's generic text.
struct EJPEGFailure {
    int code = 1;
};

class CJPEGEncoder {
  public:
    CJPEGEncoder();
    virtual ~CJPEGEncoder();
    CJPEGEncoder(const CJPEGEncoder&) = delete;
    CJPEGEncoder& operator=(const CJPEGEncoder&) = delete;

    // Baseline YCbCr 4:2:0 with a JFIF marker; quality <= 0 counts as 1, above 100 as 100.
    virtual void Setup(int width, int height, int quality);
    // Compresses height rows of width x 4 bytes (Y, Cb, Cr, unused) into destination; the rows lie
    // rowDistance bytes apart (0: packed, width x 4), so an image's view with a wider buffer row can be
    // passed. Fails without writing past capacity when the picture does not fit; compressedSize is then left
    // as it was.
    virtual void Encode(const unsigned char* pixels, int pixelBytes, unsigned char* destination, int capacity,
                        int& compressedSize, int rowDistance = 0);
    // Where Encode finds the rows: the first of count rows from picture row first on, and in rowDistance the
    // bytes between them. Called for consecutive batches of at most kRowBatch rows.
    using RowSource = std::function<const unsigned char*(int first, int count, size_t& rowDistance)>;
    static constexpr int kRowBatch = 16;
    // Encode with rows fetched batch by batch, so a caller can convert the picture a few rows at a time into
    // a buffer that stays in the cache. An exception from rows leaves the call as it is.
    void EncodeRows(const RowSource& rows, unsigned char* destination, int capacity, int& compressedSize);

    // One batch of the planes libjpeg compresses: rows of luma, Cb and Cr, each out to whole blocks.
    struct PlaneRows {
        unsigned char* luma[kRowBatch];
        unsigned char* cb[kRowBatch / 2];
        unsigned char* cr[kRowBatch / 2];
        int lumaColumns;   // bytes of a luma row: the width rounded up to whole 8-pixel blocks
        int chromaColumns; // bytes of a chroma row: the width rounded up to whole 16-pixel blocks, halved
    };
    // Fills count luma rows and (count + 1) / 2 chroma rows of planes for picture rows first .. first +
    // count - 1, every row out to its full length, exactly as libjpeg prepares Y, Cb, Cr pixels: beyond the
    // width the last pixel repeated, chroma the mean of 2 x 2 pixels with bias 1, 2, 1, 2 ... along a row, an
    // odd last picture row paired with itself. Called for consecutive batches of at most kRowBatch rows.
    using PlaneSource = std::function<void(int first, int count, const PlaneRows& planes)>;
    // Encode from planes a caller prepares itself, so it can go from its own pixel format straight to the
    // planes. An exception from planes leaves the call as it is.
    void EncodePlanes(const PlaneSource& planes, unsigned char* destination, int capacity,
                      int& compressedSize);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetQuality() const { return m_quality; }

  private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_width = 0;
    int m_height = 0;
    int m_quality = 0;
};

class CJPEGDecoder {
  public:
    CJPEGDecoder();
    virtual ~CJPEGDecoder();
    CJPEGDecoder(const CJPEGDecoder&) = delete;
    CJPEGDecoder& operator=(const CJPEGDecoder&) = delete;

    // Reads the markers up to the first scan: picture size and the number of components of that scan. A
    // stream of tables only reports 0 x 0.
    virtual void ReadHeader(const unsigned char* data, int size, int& width, int& height,
                            int& scanComponents);
    // Decodes the picture at 1/scaleDown (1, 2, 4 or 8) into rows rows of destination, rowDistance bytes
    // apart. Pixel format 1 gives 1-byte grey, 2 R, G, B (B, G, R with the swap), 3 Y, Cb, Cr. libjpeg rounds
    // the scaled size up while the codecs size their images rounding down, so whatever lies outside rows x
    // rowDistance is dropped, never written.
    virtual void Decode(const unsigned char* data, int size, unsigned char* destination, int rowDistance,
                        int rows, int scaleDown, int pixelFormat);
    // Decode into rows a caller lays out: picture row y at firstRow + y x rowDistance (negative: the rows go
    // up, as in a bottom-up bitmap), at most rowBytes bytes of each and rows rows written. libjpeg writes
    // the rows straight there where a whole output row fits in rowBytes; nothing else is written.
    void DecodeRows(const unsigned char* data, int size, unsigned char* firstRow, ptrdiff_t rowDistance,
                    int rowBytes, int rows, int scaleDown, int pixelFormat);
    // Decodes a 4:2:0 Y, Cb, Cr picture at full size straight into YUYV rows: exactly the bytes Decode to Y,
    // Cb, Cr followed by the image layer's YUV to YUYV conversion give, without the full-size Y, Cb, Cr
    // picture. Returns false without decoding when the picture is not one this path takes (another layout,
    // odd width, too narrow, or a destination row too short); the caller then goes the long way.
    bool DecodeYUYV(const unsigned char* data, int size, unsigned char* destination, int rowDistance,
                    int rows);
    // The same straight into UYVY rows.
    bool DecodeUYVY(const unsigned char* data, int size, unsigned char* destination, int rowDistance,
                    int rows);
    virtual void SetSwapRGB(bool swap);
    bool GetSwapRGB() const { return m_swapRGB; }

  private:
    bool DecodeFourTwoTwo(const unsigned char* data, int size, unsigned char* destination, int rowDistance,
                          int rows, bool uyvy);

    struct State;
    std::unique_ptr<State> m_state;
    bool m_swapRGB = false;
    std::vector<unsigned char> m_row;    // one output row when it cannot go straight into the destination
    std::vector<unsigned char> m_planes; // planar rows of the YUYV path, kept between frames
};
