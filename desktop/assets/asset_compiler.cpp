// Build tool: compiles every file of the front end's build output into a C++
// source holding a sorted table of Brotli-compressed entries keyed "/" + path.
//   quillset_asset_compiler <dist folder> <output .cpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::fprintf(stderr, "asset compiler: compression failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <dist folder> <output .cpp>\n", argv[0]);
        return 2;
    }
    const fs::path dist = argv[1];
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            keys.push_back(std::string("/").append(fs::relative(entry.path(), dist).generic_string()));
        }
    }
    std::ranges::sort(keys);
    if (std::ranges::find(keys, "/index.html") == keys.end()) {
        std::fprintf(stderr, "asset compiler: %s holds no index.html\n", dist.c_str());
        return 1;
    }

    std::string source = "// Generated from the front end's build output; do not edit.\n"
                         "#include \"desktop/assets/asset_table.hpp\"\n\nnamespace quillset {\nnamespace {\n\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string bytes = compress(read_file(dist / keys[i].substr(1)));
        source += "const unsigned char asset_" + std::to_string(i) + "[] = {";
        for (std::size_t j = 0; j < bytes.size(); ++j) {
            if (j % 24 == 0) source += "\n";
            source += std::to_string(static_cast<unsigned char>(bytes[j])) + ",";
        }
        source += "\n};\n\n";
    }
    source += "const AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        source += "    {" + c_string(keys[i]) + ", asset_" + std::to_string(i) + ", sizeof asset_" + std::to_string(i) +
                  "},\n";
    }
    source += "};\n\n}  // namespace\n\nAssetTable embedded_assets() { return kEntries; }\n\n}  // namespace quillset\n";

    const fs::path output = argv[2];
    const fs::path temporary = output.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary) << source;
    fs::rename(temporary, output);
    return 0;
}
