// windows.h must come first: the COM and codec headers build on it.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wincrypt.h>
// clang-format on

#include "platform/image.hpp"

#include <algorithm>

#include "platform/win32/com.hpp"

namespace klarix::platform {
namespace {

using win32::Com;
using win32::ComScope;

// Makes a small PNG data URL from the bytes of an encoded picture, or a message saying why it
// could not. thumbnail_data_url builds a chain of WIC objects: a stream over the bytes, a decoder,
// its first frame, a scaler and a pixel format converter. The PNG encoder pulls the pixels through
// that chain into a memory stream, whose content base64 then turns into text. A step that fails
// ends the work at once, with the URL left empty and the message filled in.
std::string base64(const BYTE* data, DWORD size) {
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // The first call only measures, terminating null included; the second sets length to the
    // characters written without it. Three bytes give 5, then 4.
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return {};
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) return {};
    text.resize(length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

Thumbnail thumbnail_data_url(std::span<const std::uint8_t> bytes, std::uint32_t edge) {
    const std::string not_a_picture = "Not a picture this system can read.";
    // Declared before the interface pointers, so it is destroyed after them: they must be released
    // while COM is still up on this thread.
    ComScope com(COINIT_MULTITHREADED);
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.out()))))
        return {{}, "The system's image library is not available."};
    Com<IWICStream> input;
    // The stream reads the caller's memory in place and makes no copy, so bytes must stay valid
    // until the encoder has pulled the pixels.
    if (FAILED(factory->CreateStream(input.out())) ||
        FAILED(input->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                           static_cast<DWORD>(bytes.size()))))
        return {{}, not_a_picture};
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(input.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())))
        return {{}, not_a_picture};
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    if (FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&width, &height)) ||
        width == 0 || height == 0)
        return {{}, not_a_picture};
    // Multiplied in 64 bits, since 65536 by 65536 would wrap to 0 in 32. The check comes before
    // the pixels are asked for in WriteSource.
    if (std::uint64_t(width) * height > most_picture_pixels)
        return {{}, "The picture is too large to show."};
    // The cap of 1.0 keeps small pictures from being enlarged, and an edge of 0 counts as 1. With
    // edge 256, 1024 by 512 gives scale 0.25 and 256 by 128; for 4096 by 8 the height comes to
    // 0.5, which the lower bound below lifts to 1.
    double scale = std::min(1.0, double(std::max<std::uint32_t>(1, edge)) / std::max(width, height));
    UINT to_width = std::max<UINT>(1, UINT(width * scale));
    UINT to_height = std::max<UINT>(1, UINT(height * scale));
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(frame.get(), to_width, to_height, WICBitmapInterpolationModeFant)) ||
        FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)))
        return {{}, not_a_picture};

    // The PNG is written into a memory stream, then read back for its text form.
    Com<IStream> output;
    // TRUE makes the stream own its memory block and free it on the last release. The handle
    // fetched from it further down is therefore only borrowed: it is unlocked but never freed
    // here.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, output.out())))
        return {{}, "The picture could not be made smaller."};
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> target;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The order matters, and the first failure skips the rest. The frame is set up before its
    // pixels are written, and it is committed before the encoder, whose own commit completes the
    // PNG.
    bool written = SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) &&
                   SUCCEEDED(encoder->Initialize(output.get(), WICBitmapEncoderNoCache)) &&
                   SUCCEEDED(encoder->CreateNewFrame(target.out(), nullptr)) &&
                   SUCCEEDED(target->Initialize(nullptr)) &&
                   SUCCEEDED(target->SetSize(to_width, to_height)) &&
                   SUCCEEDED(target->SetPixelFormat(&format)) &&
                   SUCCEEDED(target->WriteSource(converter.get(), nullptr)) &&
                   SUCCEEDED(target->Commit()) && SUCCEEDED(encoder->Commit());
    if (!written) return {{}, "The picture could not be made smaller."};
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(output.get(), &memory)))
        return {{}, "The picture could not be made smaller."};
    // The stream's own length: the memory block behind it may be larger.
    STATSTG stat{};
    if (FAILED(output->Stat(&stat, STATFLAG_NONAME)))
        return {{}, "The picture could not be made smaller."};
    auto size = static_cast<DWORD>(stat.cbSize.QuadPart);
    auto* data = static_cast<const BYTE*>(GlobalLock(memory));
    if (data == nullptr) return {{}, "The picture could not be made smaller."};
    std::string text = base64(data, size);
    GlobalUnlock(memory);
    if (text.empty()) return {{}, "The picture could not be made smaller."};
    return {"data:image/png;base64," + text, {}};
}

}  // namespace klarix::platform
