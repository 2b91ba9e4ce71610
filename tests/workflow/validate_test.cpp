// Validation order and messages, the URL rules, the masked display form,
// the bitrate text, and the editor's shared save checks.
#include "workflow/validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/app_fixture.h"
#include "workflow/editor_rules.h"

namespace {

TEST(UrlCheck, Rules) {
    struct Mode {
        bool youtube, rtmp;
        std::vector<const char*> accepted, refused;
    };
    const Mode modes[] = {
        {false, true, {"rtmp://host/app", "RTMPS://host/app"}, {"rtmp://host/", "rtmp://host", "http://host/app"}},
        {true, true, {"rtmp://host/app"}, {}},  // output mode decides
        {true,
         false,
         {"https://youtu.be/abc", "https://m.youtube.com/watch?v=1", "https://www.YouTube.com/live/x"},
         {"https://youtube.com", "https://youtube.com/", "https://notyoutube.com/watch", "https://.youtube.com/x",
          "https://youtube.com:443/watch", "ftp://youtube.com/watch"}},
        {false,
         false,
         {"srt://host:9000", "HTTP://host", "http://host/a|b"},
         {"ftp://host/x", "http://host/a b", "http://host/a\"b", "http://host/<b>", "http://host/a\tb", "http://",
          "http:///path", "", "no scheme"}},
    };
    for (const Mode& m : modes) {
        for (const char* text : m.accepted) EXPECT_TRUE(url_check(text, m.youtube, m.rtmp)) << text;
        for (const char* text : m.refused) EXPECT_FALSE(url_check(text, m.youtube, m.rtmp)) << text;
    }
}

TEST(MaskStreamKey, HidesEverythingAfterTheApplicationAndAnyPassword) {
    for (const auto& [url, shown] : {std::pair{"rtmps://host/app/key", "rtmps://host/app/********"},
                                     {"RTMP://host/app/live_123?x=y", "RTMP://host/app/********"},
                                     {"rtmp://host/live/SECRET2/x", "rtmp://host/live/********"},
                                     {"rtmp://host/live/SECRET3?x=/y", "rtmp://host/live/********"},
                                     {"rtmp://host/live?key=SECRET4", "rtmp://host/live/********"},
                                     {"rtmp://host?SECRET5/a", "rtmp://host/********"},
                                     {"rtmp://host/live", "rtmp://host/live"},
                                     {"rtmp://user:PASS@host/live/key", "rtmp://********@host/live/********"},
                                     {"http://host/app/key", "http://host/app/key"},
                                     {"no-slash", "no-slash"},
                                     {"", ""}})
        EXPECT_EQ(mask_stream_key(url), shown) << url;
}

TEST(Bitrate, TextRules) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"6000k", 6000000},
        {"8M", 8000000},
        {"2500000", 2500000},
        {"0", 6000000},
        {"abc", 6000000},
        {"", 6000000},
        {"4.5M", 4500000},
        {"2.5k", 2500},
        {"750K", 750000},
        {"3m", 3000000},
        {"12x", 12},
        {"4295m", UINT32_MAX},
        {"1.0000019M", 1000001},
        {"99999999999", UINT32_MAX},
    };
    for (const auto& [text, bits] : cases) EXPECT_EQ(parse_bitrate(text), bits) << text;
}

// The settings a case changes; the rest form a workflow that passes.
struct Edit {
    const char* name = "n";
    WorkflowType type = WorkflowType::direct_restream;
    SourceType source_type = SourceType::direct;
    bool enabled = true;
    std::string source = "https://cdn/x.m3u8";
    std::string output_url = "rtmp://host/live/key";
    std::vector<ExtraOutput> extras = {};
    bool image_enabled = false;
    const char* recording_dir = nullptr;  // null: the fixture's folder
    const char* bitrate = "6000k";
};

void apply(const Edit& e, WorkflowSettings& s) {
    std::tie(s.name, s.type, s.source_type, s.enabled, s.source, s.output_url, s.image_enabled) =
        std::tie(e.name, e.type, e.source_type, e.enabled, e.source, e.output_url, e.image_enabled);
    s.extra_outputs = e.extras;
    if (e.image_enabled) s.image_path = "/nonexistent.png";
    if (e.recording_dir) s.recording_dir = e.recording_dir;
    s.bitrate = e.bitrate, s.text_enabled = true;  // an MP4 loop re-encodes only with an overlay on
}

class ValidateTest : public AppFixture {};

constexpr const char* NO_KEY = "The RTMP/RTMPS output URL has no stream key. Use rtmp://host/app/stream-key.";
constexpr const char* UNWRITABLE = "Recording directory is not writable.";
constexpr const char* NOT_MP4 = "Select an existing .mp4 file.";
constexpr const char* BAD_OUTPUT = "Enter a complete RTMP or RTMPS output URL, including its application/path.";
constexpr WorkflowType MP4 = WorkflowType::mp4_loop, OVERLAY = WorkflowType::overlay_stream;
constexpr const char* BITRATE = "Bitrate must be between 100k and 100M (for example 6000k).";

TEST_F(ValidateTest, ChecksInOrderWithTheirMessages) {
    TempDir media;
    write_file(media.file("clip.mp4"), "x");
    ASSERT_EQ(mkdir(media.file("folder.mp4").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(media.file("dir.v2").c_str(), 0755), 0);
    write_file(media.file("dir.v2/clip"), "x");
    write_file(media.file("file-in-the-way"), "x");
    const std::string in_the_way = media.file("file-in-the-way/sub");
    const std::pair<Edit, std::string> cases[] = {
        {{.name = "", .enabled = false}, "Name is required."},
        {{.enabled = false, .source = ""}, "This workflow is disabled."},
        {{.source = ""}, "Source URL is required."},
        {{.type = MP4, .source = ""}, "MP4 file is required."},
        {{.type = MP4, .source = media.file("folder.mp4")}, NOT_MP4},
        {{.type = MP4, .source = media.file("dir.v2/clip")}, NOT_MP4},
        {{.type = MP4, .source = media.file("missing.mp4")}, NOT_MP4},
        {{.source = "ftp://x/y"}, "Enter a valid HTTP, HTTPS, RTMP, RTMPS, or SRT source URL."},
        {{.source_type = SourceType::youtube, .source = "https://vimeo.com/1"},
         "Enter a valid YouTube URL (youtube.com or youtu.be)."},
        {{.output_url = ""}, "RTMP/RTMPS output URL is required."},
        {{.output_url = "rtmp://host"}, BAD_OUTPUT},
        {{.output_url = "rtmp://host/app"}, NO_KEY},
        {{.output_url = "rtmps://host:443/app/?x=1"}, NO_KEY},
        {{.output_url = "rtmp://host/app//"}, NO_KEY},
        {{.output_url = "rtmp://host/live/key?token=1"}, ""},
        // Every output by the first one's rules, a switched-off one too; no stream twice.
        {{.extras = {{"rtmp://b/live/k"}, {"rtmp://c/app", false}}}, std::string("Output 3: ") + NO_KEY},
        {{.extras = {{"rtmp://b/live/k"}, {"RTMP://HOST/live/key", false}}}, "Two outputs have the same URL."},
        {{.extras = {{"rtmp://host/live/KEY"}}}, ""},
        {{.type = WorkflowType::record_then_push, .image_enabled = true}, "Overlay image does not exist."},
        {{.type = OVERLAY, .bitrate = "6000"}, BITRATE},  // 6 kbit/s: kilobits were meant
        {{.type = OVERLAY, .bitrate = "100.5M"}, BITRATE},
        {{.type = MP4, .source = media.file("clip.mp4"), .bitrate = "99.9k"}, BITRATE},
        {{.type = OVERLAY, .bitrate = "100k"}, ""},
        {{.type = OVERLAY, .bitrate = ""}, ""},  // the default rate
        {{.bitrate = "6000"}, ""},               // a copy does not re-encode
        {{.recording_dir = in_the_way.c_str()}, UNWRITABLE},
        {{.recording_dir = ""}, UNWRITABLE},
        {{.type = MP4, .source = media.file("clip.mp4"), .recording_dir = ""}, ""},
    };
    for (const auto& [edit, message] : cases) {
        std::string said;
        const bool ok = workflow_validate(add_workflow([&](WorkflowSettings& s) { apply(edit, s); }), &said);
        EXPECT_EQ(std::tie(ok, said), std::tuple(message.empty(), message)) << edit.source;
    }
}

// The editor's save checks, which the dialog and `veltrona-cli add`/`edit` share.
TEST(EditorRules, SaveChecksInOrder) {
    TempDir media;
    write_file(media.file("clip.MP4"), "x");
    using enum EditorField;
    const std::tuple<Edit, EditorField, std::string, std::string> cases[] = {
        {{.name = "", .output_url = ""}, name, "Invalid workflow", "Enter a workflow name."},
        {{.type = MP4, .source = media.file("missing.mp4")},
         source,
         "Invalid MP4 file",
         "Select an existing MP4 video file."},
        {{.source = "x"}, source, "Invalid source URL", "Enter a valid HTTP, HTTPS, RTMP, RTMPS, or SRT source URL."},
        {{.source_type = SourceType::youtube}, source, "Invalid source URL", youtube_source_message()},
        {{.output_url = "rtmp://host/"}, output, "Invalid output URL", BAD_OUTPUT},
        {{.extras = {{"rtmp://b/"}}}, output, "Invalid output URL", std::string("Output 2: ") + BAD_OUTPUT},
        {{.image_enabled = true},
         image_path,
         "Invalid image overlay",
         "Select an existing image file for the image overlay."},
        {{.type = OVERLAY, .bitrate = "4295m"}, bitrate, "Invalid bitrate", BITRATE},
        {{.output_url = "rtmp://host/app"}, name, "", ""},  // the stream key is validation's
        {{.type = MP4, .source = media.file("clip.MP4")}, name, "", ""},
    };
    for (const auto& [edit, field, title, message] : cases) {
        WorkflowSettings s;
        apply(edit, s);
        std::optional<EditorProblem> problem = editor_check(s);
        ASSERT_EQ(problem.has_value(), !message.empty()) << edit.source;
        if (!problem) continue;
        EXPECT_EQ(std::tie(problem->field, problem->title, problem->message), std::tie(field, title, message));
    }
}

TEST(EditorRules, ColoursAndPollSeconds) {
    EXPECT_EQ(editor_parse_color("#ff8800"), 0x0088FFu);
    EXPECT_EQ(editor_format_color(0x0088FF), "#FF8800");
    EXPECT_EQ(editor_format_color(0xFFFFFFFFu), "#000000");
    for (const char* bad : {"#FFF", "#FF88000", "ff8800", "#GG0000", "#12345g", ""})
        EXPECT_FALSE(editor_parse_color(bad).has_value()) << bad;
    EXPECT_EQ(std::tuple(editor_poll_seconds(4), editor_poll_seconds(5), editor_poll_seconds(-3)),
              std::tuple(15, 5, 15));
}

}  // namespace
