#include "dvel/velocity/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "dvel/velocity/kernels.h"
#include "dvel/velocity/moveout.h"
#include "fields/fields.h"

namespace dvel {
namespace {

constexpr std::size_t kNameLength = 40;

// A 40-character blank-padded name held without heap storage, plus its
// trimmed form as a C string for the file system.
struct ScanName {
    std::array<char, kNameLength> text{};
    std::array<char, kNameLength + 1> path{};
    std::array<char, kNameLength + 1> part{};  // path + kPartSuffix

    std::string_view padded() const { return {text.data(), text.size()}; }
};

// The suffix of seg::partial_name, kept here so that forming the name needs
// no heap storage.
constexpr std::string_view kPartSuffix = ".part";

// The frequency number trunc(fc * scale); values beyond the int range
// saturate and NaN gives -1, which int0 writes as asterisks like any other
// number outside 0..99999.
long long frequency_number(float fc, float scale) { return fields::trunc_to_int(fc * scale, -1); }

void form_name(float fc, float scale, ScanName& name) {
    const std::string code = fields::int0(frequency_number(fc, scale), 5);  // 5 chars: no heap
    std::size_t len = 0;
    auto put = [&](std::string_view part) {
        for (char c : part)
            if (len < kNameLength) name.text[len++] = c;
    };
    put("v");
    put(code);
    put(".seg");
    for (std::size_t i = 0; i < kNameLength; ++i) {
        name.path[i] = i < len ? name.text[i] : '\0';
        if (i >= len) name.text[i] = ' ';
    }
    name.path[kNameLength] = '\0';
    name.part.fill('\0');
    std::copy_n(name.text.begin(), len, name.part.begin());
    std::copy(kPartSuffix.begin(), kPartSuffix.end(), name.part.begin() + static_cast<std::ptrdiff_t>(len));
}

// The separator traces are written with this name; the scan channel is open
// by then, so it is never used to open a file.
constexpr std::string_view kSeparatorName = "velscn.seg                              ";
static_assert(kSeparatorName.size() == kNameLength);

}  // namespace

std::string scan_file_name(float fc, float scale) {
    ScanName name;
    form_name(fc, scale, name);
    return std::string(name.padded());
}

void finish_scan_file(ScanFile& scan) {
    if (!scan.channel.is_open()) return;
    std::string_view part = scan.channel.name();
    if (part.ends_with(kPartSuffix)) part.remove_suffix(kPartSuffix.size());
    seg::publish(scan.channel, std::string(part));
}

float velscn(seg::Reader& input, float fc, ScanFiles ivscn, float v, const Geometry& geometry,
             const Window& window, seg::WorkArrays& work, ScanFile& scan, float scale) {
    ScanName name;
    form_name(fc, scale, name);
    // A fresh scan file for each frequency: segout does not truncate.
    if (!scan.channel.is_open()) {
        seg::remove_regular(name.path.data());
        seg::remove_regular(name.part.data());
    }

    float* s2 = work.s2.data();
    float* stk = work.s4.data();
    float* eng = work.s5.data();
    const bool write = ivscn == ScanFiles::write;
    const int n = kernels::stack_window(
        v, input, geometry, window, work, true, [&scan] { scan.rec += 1; },
        [&](int count) {
            if (write)
                seg::segout(scan.channel, count, {s2, static_cast<std::size_t>(count)}, input.dt,
                            name.part.data(), scan.rec, input.header);
        });

    if (write) {
        kernels::zero(s2, n);
        for (int sep = 0; sep < 2; ++sep) {
            scan.rec += 1;
            seg::segout(scan.channel, n, {s2, static_cast<std::size_t>(n)}, input.dt, kSeparatorName,
                        scan.rec, input.header);
        }
    }

    float power = 0.0f;
    float energy = 0.0f;
    for (int i = 0; i < n; ++i) {
        power = power + stk[i] * stk[i];
        energy = energy + eng[i];
    }
    if (energy == 0.0f) return 0.0f;
    return power / energy / static_cast<float>(window.nwin());
}

}  // namespace dvel
