// Writes the fuzz targets' seed corpus, fuzz/corpus/<target>/<name>, from the
// frames, replies, packages and manifests the unit tests use, each in its
// target's input layout (see the head of each fuzz_*.cpp and line_port.h).
// Run as: fuzz_seeds <corpus directory>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"
#include "support/frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qm4200::testing::withCrc;
using qm4200::ZipMember;
using qm4200::zipPackage;

// Set by main before the seed functions run, since seed() builds every path from it.
std::filesystem::path corpus;

// Each file is written whole, so a second run replaces the seeds of the first, and a name used
// twice within one target would keep only the later bytes.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = corpus / target / name;
    // An ofstream does not create missing folders, so the target's folder has to exist before the
    // open.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The line's bursts (line_port.h): each reply with its length byte in front;
// a reply longer than 254 bytes goes out as joined bursts of 255.
Bytes line(std::uint8_t head, const std::vector<Bytes>& replies, std::uint8_t parameter = 0,
           bool withParameter = false) {
    // withParameter is separate from parameter because 0 is itself a valid parameter: without the
    // flag, byte 1 is already the first length byte.
    Bytes out{head};
    if (withParameter) out.push_back(parameter);
    for (const Bytes& reply : replies) {
        std::size_t at = 0;
        // The test is >= because a length byte of 255 means that more of the same reply follows. A
        // reply of 300 bytes becomes 255, 255 bytes, 45, 45 bytes; one of exactly 255 is closed by
        // a burst of length 0.
        while (reply.size() - at >= 255) {
            out.push_back(255);
            out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(at),
                       reply.begin() + static_cast<std::ptrdiff_t>(at + 255));
            at += 255;
        }
        // What is left is 0 to 254 bytes, so it fits the length byte. An empty reply comes out as
        // a single 0, which the seeds use for a silence.
        out.push_back(static_cast<std::uint8_t>(reply.size() - at));
        out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(at), reply.end());
    }
    return out;
}

// A manager frame from its head: the length byte set and the CRC appended, high byte first.
Bytes frame(Bytes head) {
    // The length counts the whole frame with its two CRC bytes: a head of 4 bytes gives 6. It is
    // set before the CRC is taken, because the CRC covers it. A head needs at least two bytes, or
    // at() throws, and at most 253 for the length to fit.
    head.at(1) = static_cast<std::uint8_t>(head.size() + 2);
    const std::uint16_t crc = qm4200::crc16(head.data(), head.size());
    head.push_back(qm4200::crcHighByte(crc));
    head.push_back(qm4200::crcLowByte(crc));
    return head;
}

// The 0 in second place only holds room for the length that frame() fills in. The frame is 5 bytes
// longer than the payload.
Bytes replyWith(std::uint8_t letter, const Bytes& payload) {
    Bytes head{0x00, 0, letter};
    head.insert(head.end(), payload.begin(), payload.end());
    return frame(head);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void modbusSeeds() {
    // Byte 0: operation in bits 0 and 1 (0 read, 1 function 3 request, 2 write,
    // 3 hidden write), the address in bits 2 to 7.
    constexpr std::uint8_t kRead1 = 1 << 2;
    // With address 1 in the upper bits the four head bytes are 4, 5, 6 and 7.
    constexpr std::uint8_t kRequest1 = (1 << 2) | 1;
    constexpr std::uint8_t kWrite1 = (1 << 2) | 2;
    constexpr std::uint8_t kHidden1 = (1 << 2) | 3;
    seed("fuzz_modbus_reply", "read-one-register",
         line(kRead1, {{0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}}));
    // Function 0x83 is 0x03 with the top bit set, Modbus's mark for an exception; the code 2
    // follows it.
    seed("fuzz_modbus_reply", "illegal-data-address",
         line(kRead1, {{0x01, 0x83, 0x02, 0xC0, 0xF1}}));
    seed("fuzz_modbus_reply", "exception-code-zero", line(kRead1, {withCrc({0x01, 0x83, 0x00})}));
    seed("fuzz_modbus_reply", "other-function",
         line(kRead1, {withCrc({0x01, 0x04, 0x02, 0x00, 0x2A})}));
    // The byte count 6 announces three registers, where the reply of read-one-register carries
    // one.
    seed("fuzz_modbus_reply", "more-registers-than-asked",
         line(kRead1, {withCrc({0x01, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF})}));
    seed("fuzz_modbus_reply", "odd-byte-count",
         line(kRead1, {withCrc({0x01, 0x03, 0x03, 0x12, 0x34, 0x56})}));
    // The byte count says 254, but only two data bytes come before the CRC.
    seed("fuzz_modbus_reply", "byte-count-beyond-reply",
         line(kRead1, {withCrc({0x01, 0x03, 0xFE, 0x00, 0x05})}));
    seed("fuzz_modbus_reply", "silence-then-three-bytes", line(kRead1, {{}, withCrc({0x01})}));
    // 164 is the byte count of 82 registers of two bytes. Each register holds its own index, 0 to
    // 81, so a shifted or swapped value can be told apart.
    Bytes registers{0x01, 0x03, 164};
    for (int k = 0; k < 82; ++k)
        registers.insert(registers.end(), {0x00, static_cast<std::uint8_t>(k)});
    seed("fuzz_modbus_reply", "status-read-82-registers", line(kRequest1, {withCrc(registers)}));
    seed("fuzz_modbus_reply", "write-echo",
         line(kWrite1, {withCrc({0x01, 0x06, 0x01, 0x2D, 0xBE, 0xEF})}));
    // The reply is the same as in write-echo; only the operation bits of the head differ.
    seed("fuzz_modbus_reply", "hidden-write-echo",
         line(kHidden1, {withCrc({0x01, 0x06, 0x01, 0x2D, 0xBE, 0xEF})}));
    // Head 2 is a write to address 0. Modbus slaves do not answer a broadcast, so no burst follows
    // and the file is one byte long.
    seed("fuzz_modbus_reply", "broadcast-write", line(2, {}));
    // A fixed formula, not random bytes, so every run writes the same seed. At 300 bytes the noise
    // also takes the joined bursts of line().
    Bytes noise(300);
    for (std::size_t k = 0; k < noise.size(); ++k)
        noise[k] = static_cast<std::uint8_t>(k * 37 + 11);
    seed("fuzz_modbus_reply", "overlong-reply-then-a-good-one",
         line(kRead1, {noise, {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}}));
}

void managerSeeds() {
    // Byte 0: the parser (0 readReply, 1 targets, 2 status, 3 data, 4 discovery); byte 1 its
    // parameter.
    const auto manager = [](std::uint8_t parser, std::uint8_t parameter,
                            const std::vector<Bytes>& replies) {
        // The flag is always true here, so byte 1 is present even when the parameter is 0.
        return line(parser, replies, parameter, true);
    };
    seed("fuzz_manager_reply", "read-reply-good", manager(0, 100, {replyWith('K', {0x81})}));
    // Built with frame() directly, because replyWith() always puts 0x00 in the first byte.
    seed("fuzz_manager_reply", "read-reply-not-for-us",
         manager(0, 100, {frame({0x01, 0, 'K', 0x81})}));
    // 3 head bytes, 95 of payload and 2 of CRC make 100, equal to the parameter; the next seed
    // comes to 125 and exceeds it.
    seed("fuzz_manager_reply", "read-reply-of-100-bytes",
         manager(0, 100, {replyWith('K', Bytes(95, 0x41))}));
    seed("fuzz_manager_reply", "read-reply-overlong",
         manager(0, 100, {replyWith('K', Bytes(120, 0x42))}));
    seed("fuzz_manager_reply", "targets-ps", manager(1, 0, {replyWith('K', text("ps"))}));
    seed("fuzz_manager_reply", "targets-after-two-silences",
         manager(1, 0, {{}, {}, replyWith('K', text("p"))}));
    seed("fuzz_manager_reply", "targets-nineteen",
         manager(1, 0, {replyWith('K', text("abcdefghijklmnopqrs"))}));
    seed("fuzz_manager_reply", "status-in-boot", manager(2, 0, {replyWith('K', {0x81})}));
    // The first frame is written out by hand because frame() would give it a matching CRC. Its
    // length byte, 6, is right.
    seed("fuzz_manager_reply", "status-bad-crc-then-good",
         manager(2, 0, {{0x00, 0x06, 'K', 0x81, 0x00, 0x00}, replyWith('K', {0x41, 0x01})}));
    seed("fuzz_manager_reply", "data-accepted",
         manager(3, 3, {replyWith('D', {0x80, 0x00, 0x01})}));
    seed("fuzz_manager_reply", "data-refused", manager(3, 3, {replyWith('?', {0x80, 0x00, 0x01})}));
    // Discovery: byte 1 is the start state times 11 plus the slots taken.
    const auto callReply = [](const std::string& identity, std::uint8_t address) {
        // The identity goes in without a terminator, directly followed by the address byte.
        Bytes payload = text(identity);
        payload.push_back(address);
        return replyWith('P', payload);
    };
    seed("fuzz_manager_reply", "discovery-new-device",
         manager(4, 0 * 11 + 0, {callReply("DEVICE000001", 7)}));
    // 1 * 11 + 3 is 14, which divides back into state 1 and 3 slots. Slots must stay within 0 to
    // 10, or they would spill into the next state.
    seed("fuzz_manager_reply", "discovery-known-device",
         manager(4, 1 * 11 + 3, {callReply("QM-DEVICE-01", 2)}));
    seed("fuzz_manager_reply", "discovery-full-table",
         manager(4, 2 * 11 + 10, {callReply("DEVICE000001", 7)}));
    // Each {} becomes a lone 0 length byte, a silence between the replies.
    seed("fuzz_manager_reply", "discovery-cycle",
         manager(4, 4 * 11 + 2,
                 {replyWith('R', {}),
                  {},
                  callReply("DEVICE000001", 7),
                  {},
                  callReply("QM-DEVICE-00", 1),
                  {}}));
}

void zipSeeds() {
    // Byte 0: the member (0 manifest.txt, 1 image.bin, 2 images/main.bin, 3 the
    // empty name, 7 notes.txt), bit 3 read from a file, bit 4 an earlier output.
    const std::string manifest = ">p,DEV-A,image.bin,B7\n";
    const std::string image = qm4200::testing::imageBytes(200);
    const auto zip = [](std::uint8_t head, const qm4200::ZipBytes& package) {
        Bytes out{head};
        out.insert(out.end(), package.begin(), package.end());
        return out;
    };
    const auto basic = zipPackage({{"manifest.txt", manifest}, {"image.bin", image}});
    seed("fuzz_package_zip", "manifest-and-image", zip(0, basic));
    seed("fuzz_package_zip", "image-from-file-over-old-output", zip(1 | 0x08 | 0x10, basic));
    // 0x0800 is the ZIP flag bit for names in UTF-8; a name ending in a slash is a folder entry.
    seed("fuzz_package_zip", "folder-entry-and-utf8-flag",
         zip(2,
             zipPackage({{"images/", ""}, ZipMember("images/main.bin", image).withFlags(0x0800)})));
    seed("fuzz_package_zip", "compressed-before-member",
         zip(0, zipPackage({ZipMember("notes.txt", std::string(300, 'n')).compressed(),
                            {"manifest.txt", manifest}})));
    // The length 9 is explicit because the string holds a zero byte. It covers a two-byte tag, the
    // size 5 in two bytes, low byte first, and five bytes of data.
    seed("fuzz_package_zip", "extra-field",
         zip(1,
             zipPackage(
                 {ZipMember("image.bin", image).withExtra(std::string("UT\x05\x00\x03xyzw", 9))})));
    // The member asked for, image.bin, lies behind the one whose sizes are only given after its
    // data.
    seed("fuzz_package_zip", "sizes-in-descriptor",
         zip(1, zipPackage(
                    {ZipMember("manifest.txt", manifest).sizesInDescriptor(), {"image.bin", ""}})));
    seed("fuzz_package_zip", "wrong-crc",
         zip(0, zipPackage({ZipMember("manifest.txt", manifest).withCrc(0x12345678)})));
    seed("fuzz_package_zip", "member-not-there", zip(7, basic));
}

void manifestSeeds() {
    // Byte 0: the number of target letters, the letters, then the manifest text.
    const auto manifest = [](const std::string& targets, const std::string& body) {
        // The count is one byte, so the letters can be told from the text: "ps" gives 2, 'p', 's',
        // and no targets gives a lone 0 before the text.
        Bytes out{static_cast<std::uint8_t>(targets.size())};
        const std::string all = targets + body;
        out.insert(out.end(), all.begin(), all.end());
        return out;
    };
    seed("fuzz_manifest", "one-line", manifest("ps", ">p,DEV-A,image.bin,B7\n"));
    seed("fuzz_manifest", "accepted-and-refused-lines",
         manifest("ps",
                  "QM4200 firmware 2.1, any text\n"
                  ">p,DEV-A,images/main.bin,B7\n"
                  ">x,DEV-A,other.bin,B7\n"
                  ">p,,a.bin,B7\n"
                  ">s,DEV-B,s.bin,\n"
                  ">s,DEV-B,images/sec.bin,1.0\n"
                  " >p,DEV-A,a.bin,B7\n"
                  ">p, DEV-A, a.bin, B7\n"));
    // The explicit length keeps the bytes after the zero byte; without it the string would end
    // there.
    seed("fuzz_manifest", "crlf-and-zero-byte",
         manifest("p", std::string(">p,DEV-A,a.bin,B7\r\n>p,DEV-A,b.bin,B8\0tail\n", 41)));
    // The three long fields make a line of 305 characters before its line break.
    seed("fuzz_manifest", "long-line",
         manifest("p", ">p," + std::string(150, 'D') + "," + std::string(120, 'm') + "," +
                           std::string(30, 'L') + "\n"));
    std::string ten;
    for (int k = 0; k < 10; ++k)
        ten += ">p,DEV,m" + std::to_string(k) + ".bin,L" + std::to_string(k) + "\n";
    seed("fuzz_manifest", "ten-entries", manifest("p", ten));
    seed("fuzz_manifest", "no-targets", manifest("", ">p,DEV-A,image.bin,B7\n"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // Has to come before the four calls below. Their order is free, as each writes to a target
    // folder of its own.
    corpus = argv[1];
    modbusSeeds();
    managerSeeds();
    zipSeeds();
    manifestSeeds();
    return 0;
}
