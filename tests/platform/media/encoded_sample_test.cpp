/*
 * Checks encoded video samples, the format descriptions they carry and the slabs that can hold
 * their payloads. A packet becomes a sample either by sharing the packet's reference-counted
 * payload or, when slabs are passed, by copying it into mapped memory that several samples share.
 * Samples hand their payload back out through a blank packet without copying. The slab tests
 * follow ownership by asking the kernel whether a page is still mapped, so the order in which
 * samples are released matters there.
 */
#include "platform/media/encoded_sample.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// Returns a packet that owns a reference-counted payload, which is what lets a sample share it
// later. The checks are EXPECT because gtest's ASSERT macros return without a value and so need a
// void function.
LibavHandles::Packet packetWith(std::initializer_list<std::uint8_t> bytes, bool key)
{
    LibavHandles::Packet packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), int(bytes.size())), 0);
    std::memcpy(packet->data, std::data(bytes), bytes.size());
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> result;
    for (int v : values)
        result.push_back(std::byte(v));
    return result;
}

const EncodedSample::Timing timing {MediaTime(2, 60), MediaTime(2, 60), MediaTime(1, 60)};

} // namespace

TEST(EncodedSample, SharesThePacketDataAndOutlivesTheProducersPacket)
{
    auto packet = packetWith({1, 2, 3, 4, 5}, true);
    // Remembered for its address: the comparisons below show that the sample and the packet it
    // fills point at this very memory.
    const std::uint8_t *payload = packet->data;
    auto format = VideoFormatDescription::make("h264", 1920, 1080, bytes({0x01, 0x64}));
    auto sample = EncodedSample::fromPacket(packet.get(), timing, format);
    ASSERT_TRUE(sample);
    // From here the samples hold the only references to the payload. Reading handed->data[4] below
    // would touch freed memory if the sample had merely kept the pointer.
    packet.reset(); // the encoder reuses or frees its packet

    const EncodedSample copy = *sample;
    // Must be a blank packet: referencePacket fills it with a new reference, and it returns 0 on
    // success as libav calls do.
    LibavHandles::Packet handed(av_packet_alloc());
    ASSERT_EQ(copy.referencePacket(handed.get()), 0);
    EXPECT_EQ(handed->data, payload); // one payload, no copy
    EXPECT_EQ(handed->data[4], 5);
    EXPECT_EQ(handed->size, 5);
    EXPECT_TRUE(handed->flags & AV_PKT_FLAG_KEY);
    ASSERT_EQ(copy.data().size(), 5u);
    EXPECT_EQ(static_cast<const void *>(copy.data().data()), payload);
    EXPECT_EQ(copy.totalSampleSize(), 5u);
    EXPECT_TRUE(copy.isDataReady());
    EXPECT_TRUE(copy.isKeyframe());
    // The time was given as 2/60 and is compared with 1/30: times compare by value, not by their
    // stored numbers.
    EXPECT_EQ(copy.presentationTime(), MediaTime(1, 30));
    EXPECT_EQ(copy.duration(), MediaTime(1, 60));
    ASSERT_TRUE(copy.formatDescription());
    EXPECT_EQ(copy.formatDescription()->codecName(), "h264");
}

TEST(EncodedSample, ReportsKeyframesFromThePacketFlag)
{
    // Covers both ways a sample learns about keyframes: the packet's flag, and the explicit
    // argument when it is built from plain bytes.
    auto delta = packetWith({9}, false);
    EXPECT_FALSE(EncodedSample::fromPacket(delta.get(), timing, std::nullopt)->isKeyframe());
    EXPECT_TRUE(EncodedSample::fromBytes(bytes({9}), true, timing, std::nullopt)->isKeyframe());
    EXPECT_FALSE(EncodedSample::fromBytes(bytes({9}), false, timing, std::nullopt)->isKeyframe());
}

TEST(EncodedSample, AnEmptyPacketIsNotReadyAndAMissingFormatIsExplicit)
{
    LibavHandles::Packet empty(av_packet_alloc());
    // A freshly allocated packet has no data and size 0. It still makes a sample, merely one that
    // is not ready, whereas a null packet at the end of this test makes none.
    const auto fromEmpty = EncodedSample::fromPacket(empty.get(), timing, std::nullopt);
    ASSERT_TRUE(fromEmpty);
    EXPECT_FALSE(fromEmpty->isDataReady());
    EXPECT_EQ(fromEmpty->totalSampleSize(), 0u);
    EXPECT_FALSE(fromEmpty->formatDescription());

    // The keyframe argument is true here, yet without bytes the sample still does not count as
    // ready.
    EXPECT_FALSE(EncodedSample::fromBytes({}, true, timing, std::nullopt)->isDataReady());
    EXPECT_FALSE(EncodedSample::fromPacket(nullptr, timing, std::nullopt));
}

TEST(VideoFormatDescription, EqualWhenCodecSizeAndSetupDataAgree)
{
    const auto a = VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 3}));
    const auto same = VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 3}));
    ASSERT_TRUE(a && same);
    EXPECT_EQ(*a, *same);
    EXPECT_EQ(*a, VideoFormatDescription(*a));
    // The four inequalities change one property at a time: the last setup byte, the height, the
    // codec, and finally the setup data left out altogether.
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 4})));
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 722, bytes({1, 2, 3})));
    EXPECT_NE(*a, *VideoFormatDescription::make("hevc", 1280, 720, bytes({1, 2, 3})));
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 720));
}

TEST(VideoFormatDescription, CopiesCodecParametersAndRefusesWhatIsNotVideo)
{
    const auto made = VideoFormatDescription::make("hevc", 640, 360, bytes({7, 7}));
    const auto copied = VideoFormatDescription::fromCodecParameters(made->codecParameters());
    ASSERT_TRUE(copied);
    // Different pointers with equal contents: the parameters are copied deeply, so either
    // description can be destroyed first.
    EXPECT_NE(copied->codecParameters(), made->codecParameters());
    EXPECT_EQ(*copied, *made);
    EXPECT_EQ(copied->width(), 640);
    EXPECT_EQ(copied->extradata().size(), 2u);

    // avcodec_parameters_free takes the address of the pointer and clears it, so it cannot serve
    // as the deleter directly. The lambda passes the address of its own parameter instead.
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> audio(
        avcodec_parameters_alloc(), [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
    audio->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codec_id = AV_CODEC_ID_AAC;
    EXPECT_FALSE(VideoFormatDescription::fromCodecParameters(audio.get()));
    EXPECT_FALSE(VideoFormatDescription::fromCodecParameters(nullptr));
    EXPECT_FALSE(VideoFormatDescription::make("no-such-codec", 2, 2));
    // Unlike the name before it, this is a codec libav knows, but an audio one: a valid name alone
    // is not enough.
    EXPECT_FALSE(VideoFormatDescription::make("aac", 2, 2));
    EXPECT_FALSE(VideoFormatDescription::make("h264", 0, 2));
}

namespace {

// Whether the page holding `address` is still mapped into the process.
bool isMapped(const void *address)
{
    const long page = sysconf(_SC_PAGESIZE);
    // mincore accepts only a page-aligned start. The page size is a power of two, so clearing the
    // low bits rounds down: with 4096-byte pages, 0x12345 becomes 0x12000.
    auto *start = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t(page - 1));
    unsigned char resident = 0;
    // Success is the answer, since the call fails for an unmapped range. The residency byte is
    // ignored, because a mapped page may be swapped out or never touched.
    return mincore(start, std::size_t(page), &resident) == 0;
}

LibavHandles::Packet packetOfSize(std::size_t size, std::uint8_t fill, bool key)
{
    LibavHandles::Packet packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), int(size)), 0);
    std::memset(packet->data, fill, size);
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // Encoders attach statistics; the sample keeps none of it.
    EXPECT_NE(av_packet_new_side_data(packet.get(), AV_PKT_DATA_QUALITY_STATS, 32), nullptr);
    return packet;
}

} // namespace

TEST(PacketSlabs, PacksPayloadsWithZeroPaddingAndKeepsNoSideData)
{
    // The eight payloads add up to 8 x 1000 + 37 x 28 = 9036 bytes, so even with padding they fit
    // in one 65,536-byte slab.
    PacketSlabs slabs(64 * 1024);
    std::vector<EncodedSample> samples;
    for (int i = 0; i < 8; ++i) {
        // The packet is freed at the end of each pass, before any payload is checked. Its fill
        // value, i + 1, is never zero and differs per sample, so an overlap with a neighbour or
        // with the padding shows up.
        const auto packet = packetOfSize(1000 + std::size_t(i) * 37, std::uint8_t(i + 1), i == 0);
        auto sample = EncodedSample::fromPacket(packet.get(), timing, std::nullopt, slabs);
        ASSERT_TRUE(sample);
        samples.push_back(*sample);
    }
    EXPECT_EQ(slabs.slabsMade(), 1u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const EncodedSample &sample = samples[i];
        ASSERT_EQ(sample.totalSampleSize(), 1000 + i * 37);
        EXPECT_TRUE(std::ranges::all_of(sample.data(), [&](std::byte b) { return b == std::byte(i + 1); }));
        EXPECT_EQ(sample.isKeyframe(), i == 0);
        const std::byte *end = sample.data().data() + sample.data().size();
        // libav's bitstream readers may read beyond the payload and require these bytes to be
        // zero. Checking after all samples are placed also proves that the next payload did not
        // spill into them.
        EXPECT_TRUE(std::all_of(end, end + AV_INPUT_BUFFER_PADDING_SIZE, [](std::byte b) { return b == std::byte(0); }));
        LibavHandles::Packet handed(av_packet_alloc());
        ASSERT_EQ(handed->side_data_elems, 0);
        ASSERT_EQ(sample.referencePacket(handed.get()), 0);
        EXPECT_EQ(handed->side_data_elems, 0);
        EXPECT_EQ(static_cast<const void *>(handed->data), static_cast<const void *>(sample.data().data()));
    }
}

TEST(PacketSlabs, ASlabGoesBackToTheSystemWithItsLastSample)
{
    constexpr std::size_t slabSize = 64 * 1024;
    PacketSlabs slabs(slabSize);
    // The temporary packet lives until the end of the full expression, so its pointer is valid
    // throughout fromPacket and gone afterwards.
    const auto place = [&](std::size_t size) { return *EncodedSample::fromPacket(packetOfSize(size, 7, false).get(), timing, {}, slabs); };
    std::vector<EncodedSample> first;
    for (int i = 0; i < 5; ++i)
        first.push_back(place(10'000)); // five fit in the first slab
    // Five payloads take 50,000 bytes plus padding, which leaves less than 15,536 of the 65,536.
    const EncodedSample second = place(20'000); // the sixth does not: a new slab
    const EncodedSample oversized = place(3 * slabSize); // a mapping of its own
    // The oversized sample is not counted: only the first slab and its replacement are.
    EXPECT_EQ(slabs.slabsMade(), 2u);
    EXPECT_EQ(oversized.totalSampleSize(), 3 * slabSize);
    EXPECT_NE(second.data().data(), first.back().data().data() + 10'000 + AV_INPUT_BUFFER_PADDING_SIZE);

    // Kept as a bare address and never read through; after the samples are gone it serves only to
    // query the mapping.
    const void *firstSlab = first.front().data().data();
    // Changes the timing but shares the payload, so after the clear below this sample alone keeps
    // the first slab mapped. `slabs` has already moved on to the second one.
    std::optional<EncodedSample> kept = *first.back().withTiming({MediaTime(9, 60), MediaTime(9, 60), MediaTime(1, 60)});
    EXPECT_EQ(kept->data().data(), first.back().data().data()); // shared, not copied
    first.clear();
    EXPECT_TRUE(isMapped(firstSlab)); // a sample still refers to it
    kept.reset();
    EXPECT_FALSE(isMapped(firstSlab));
    EXPECT_TRUE(isMapped(second.data().data()));
}

TEST(PacketSlabs, UnmapsEverySlabOnceNoSampleRefersToIt)
{
    PacketSlabs slabs(64 * 1024);
    const void *slab = nullptr;
    const void *own = nullptr;
    {
        // 500 + 65,000 bytes would just fit in 65,536. What is added around the payloads, the zero
        // padding included, is what makes the third sample below need a new slab.
        const EncodedSample small = *EncodedSample::fromPacket(packetOfSize(500, 1, true).get(), timing, {}, slabs);
        // Larger than a whole slab, so it gets its own mapping, which depends on this sample
        // alone.
        const EncodedSample large = *EncodedSample::fromPacket(packetOfSize(200'000, 2, false).get(), timing, {}, slabs);
        slab = small.data().data();
        own = large.data().data();
        EXPECT_TRUE(isMapped(slab));
        EXPECT_TRUE(isMapped(own));
        // The slab being filled stays with `slabs`; the next one replaces it.
        ASSERT_TRUE(EncodedSample::fromPacket(packetOfSize(65'000, 3, false).get(), timing, {}, slabs));
    }
    // Checked while `slabs` still exists: memory is returned as samples go, not when the allocator
    // is destroyed.
    EXPECT_FALSE(isMapped(slab));
    EXPECT_FALSE(isMapped(own));
}
