// The native check of tool arguments: every refused spelling, the edges of
// each rule, and paths of each kind (owned temporary, in the scope, outside,
// a link out of the scope), against the real temporary folder and scope.
#include "tool_runner/arguments.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "../conversion_jobs/engine_support.h"
#include "shell/assets.h"
#include "shell/fs_scope.h"
#include "shell/json.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using namespace tool_runner;

namespace {

// Paths of each kind, made for one test: {owned} an owned temporary file,
// {fresh} an owned name not made yet, {scope} a file in the run-time scope,
// {outside} a file outside every scope, {link} a link in the scope to the
// outside file, {scopedir} the scope folder, {owneddir} an owned folder,
// {ownedlink} an owned name planted as a link to the outside file.
struct Places {
    engine_support::PrivateTmpdir tmp;
    engine_support::TempDir scope_root, outside_root;
    std::string owned, fresh, scope, outside, link, scopedir, owneddir, ownedlink;
    Places() {
        owned = temp_files::write_temp_file("x", std::string("wav")).value();
        // new_owned_path only hands out a name. Nothing exists at {fresh}, which is the state an
        // output is in before a tool has run.
        fresh = temp_files::new_owned_path("mp3");
        owneddir = temp_files::new_owned_path("d");
        fs::create_directory(owneddir);
        // The blank in the folder name is deliberate test input: each {scope}, {link} and
        // {scopedir} row also shows that a path with a blank inside is read whole, even within a
        // filter graph.
        scopedir = (scope_root.path / "in scope").string();
        fs::create_directory(scopedir);
        scope = scopedir + "/song.wav";
        std::ofstream(scope) << "x";
        // The file really exists, so a refusal of {outside} comes from where it lies and not from
        // its absence.
        outside = (outside_root.path / "secret.txt").string();
        std::ofstream(outside) << "x";
        link = scopedir + "/link.wav";
        // The link's own spelling lies inside the scope and only its target lies outside, so a
        // check that compared the text of the path alone would let it through.
        fs::create_symlink(outside, link);
        ownedlink = temp_files::new_owned_path("wav");
        // The name must still be free here, since create_symlink throws when something already
        // stands at it. The result has an owned name but leads to the outside file.
        fs::create_symlink(outside, ownedlink);
        // Only the inner folder is let in, not scope_root above it.
        shell::fs_scope::allow_directory(scopedir, true);
    }
    std::string fill(std::string text) const {
        const std::pair<std::string, const std::string*> keys[] = {
            {"{owned}", &owned}, {"{fresh}", &fresh},       {"{scope}", &scope},       {"{outside}", &outside},
            {"{link}", &link},   {"{scopedir}", &scopedir}, {"{owneddir}", &owneddir}, {"{ownedlink}", &ownedlink},
        };
        // Each key is searched from the start again until none is left, so a key may occur more
        // than once in one text, as in "concat:" lists or refusals. The loop ends because the
        // paths put in do not contain a key in braces. The closing brace is part of the key, so
        // {scope} does not match the start of {scopedir} and the order of the keys does not
        // matter.
        for (const auto& [key, value] : keys)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), *value);
        return text;
    }
};

struct Row {
    // Each element is one argument as the tool would receive it. No shell reads it, so blanks,
    // quotes and backslashes in a row reach the check unchanged, apart from the escapes of the C++
    // literal.
    std::vector<std::string> args;
    std::string refusal;  // empty: passes; else the whole sentence, places filled in
};

// Runs each row through check_tool_arguments and compares the outcome with the refusal the row
// expects. One set of places serves the whole table, which works because the check starts no tool:
// {fresh} stays unmade and the other files stay as they were from one row to the next.
void expect_rows(const char* tool, const std::vector<Row>& rows) {
    Places places;
    for (const auto& row : rows) {
        std::vector<std::string> args;
        // Keeps the arguments with their placeholders, so a failure message names the row as it is
        // written in the table and not with temporary paths that differ from run to run.
        std::string shown;
        for (const auto& arg : row.args) {
            args.push_back(places.fill(arg));
            shown += arg + " ";
        }
        // The check stops at one refusal and returns it as a single sentence. A row with two
        // faults therefore expects only the one that is met first.
        auto result = check_tool_arguments(tool, args);
        // There are three ways to judge a row: it should pass, it was refused and the sentence
        // must match in full, or it passed although a refusal was expected. The checks do not end
        // the function, so one wrong row does not hide the ones after it.
        if (row.refusal.empty())
            EXPECT_TRUE(result) << shown << "-> " << result.error();
        else if (!result)
            EXPECT_EQ(result.error(), places.fill(row.refusal)) << shown;
        else
            ADD_FAILURE() << shown << "passed; expected: " << row.refusal;
    }
}

}  // namespace

// next_filter_token reads up to the first unquoted, unescaped character out of `terms` and moves
// the view past what it read, leaving that character at the front of the rest. Quotes vanish and
// join with their neighbours: '/etc/pass'wd,next gives /etc/passwd and leaves ",next". Without
// this, a path could be split by quotes and not be recognised as a path.
TEST(FilterToken, ReadsQuotesEscapesAndBlanksAsFfmpegDoes) {
    struct TokenRow {
        // The literals double each backslash. The fourth row is really a\,b,c, where the first
        // comma is escaped and belongs to the token; the fifth is a\\,b, where the backslash is
        // the escaped character and the comma ends the token. Blanks around a token are dropped
        // unless quoted or escaped, so "kept\" followed by two blanks keeps exactly one. A lone
        // backslash at the end stands for itself, and an open quote runs to the end of the text.
        std::string in, terms, token, rest;
    } rows[] = {
        {"scale=1:2", "=", "scale", "=1:2"},
        {"  movie  =x", "=", "movie", "=x"},
        {"'/etc/pass'wd,next", ",", "/etc/passwd", ",next"},
        {"a\\,b,c", ",", "a,b", ",c"},
        {"a\\\\,b", ",", "a\\", ",b"},
        {"'a,b'c,d", ",", "a,bc", ",d"},
        {"'unterminated, quote", ",", "unterminated, quote", ""},
        {"kept\\  ", ":", "kept ", ""},
        {"' kept '  ", ":", " kept ", ""},
        {"trailing\\", ":", "trailing\\", ""},
        {"", ":", "", ""},
    };
    for (const auto& row : rows) {
        // A view of its own for each row, because the call below changes it. The rest can only be
        // compared after the token has been read, so the two expectations must stay in this order.
        std::string_view in = row.in;
        EXPECT_EQ(next_filter_token(in, row.terms), row.token) << row.in;
        EXPECT_EQ(std::string(in), row.rest) << row.in;
    }
}

// These rows guard against a check that has become too strict, as each refusal here would break a
// conversion. Some look like paths or protocols but are not: the text 'a/b' in drawtext, the graph
// label [out] after -map, and the generators sine and anullsrc, which are read as a filter graph
// because of -f lavfi. A lone "-" passes as the output of framemd5, though it is refused as an
// input further down. An empty argument list passes as well.
TEST(ToolArguments, FfmpegDriverCommandsPass) {
    // What the page's FFmpeg driver really sends: plain runs, GIF palettes,
    // two passes, trims and speed changes, stream specifiers.
    expect_rows("ffmpeg", {
        {{"-nostdin", "-y", "-i", "{owned}", "-c:a", "libmp3lame", "-b:a", "192k", "{fresh}"}, ""},
        {{"-nostdin", "-y", "-i", "{scope}", "-map_metadata", "-1", "-c:v:0", "libx264", "-pix_fmt", "yuv420p", "-movflags",
          "+faststart", "-profile:v", "main", "-tag:v", "hvc1", "{fresh}"}, ""},
        {{"-y", "-i", "{scope}", "-t", "3", "-vf", "fps=10,palettegen=max_colors=256:stats_mode=diff", "-frames:v", "1",
          "-update", "1", "{fresh}"}, ""},
        {{"-nostdin", "-y", "-i", "{scope}", "-i", "{owned}", "-filter_complex",
          "[0:v]scale=320:-1[processed];[processed][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle", "{fresh}"}, ""},
        {{"-nostdin", "-y", "-i", "{scope}", "-b:v", "800k", "-pass", "1", "-passlogfile", "{fresh}", "-x265-stats", "{fresh}",
          "-an", "{fresh}"}, ""},
        {{"-i", "{owned}", "-af", "atrim=start=0:end=1.5,asetpts=PTS-STARTPTS,atempo=2", "-vf",
          "trim=start=0:end=1.5,setpts=(PTS-STARTPTS)/2", "{fresh}"}, ""},
        {{"-i", "{owned}", "-filter_complex", "[0:a]atrim=0:1[a0];[0:a]atrim=2:3[a1];[a0][a1]concat=n=2:v=0:a=1[out]",
          "-map", "[out]", "{fresh}"}, ""},
        {{"-i", "{owned}", "-x265-params", "lossless=1:log-level=error", "-c:v", "libx265", "{fresh}"}, ""},
        {{"-i", "file:{owned}", "file:{fresh}"}, ""},
        {{"-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=0.1", "-f", "framemd5", "-"}, ""},
        {{"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "0.01", "{fresh}"}, ""},
        {{"-vf", "drawtext=text='a/b':x=2", "{fresh}"}, ""},
        {{"-vf", "curves=vintage", "-af", "transpose=dir=clock", "{fresh}"}, ""},
        {{"-version"}, ""},
        {{}, ""},
    });
}

// Most of these options carry a path that would be permitted elsewhere, {owned} or {fresh}. They
// are refused all the same, which shows that the name of the option decides before its value is
// looked at.
TEST(ToolArguments, FfmpegRefusesOptionsOutsideItsTable) {
    // Permitting -vf does not permit -/vf, the spelling by which FFmpeg loads an option's value
    // from a file. The refusal quotes the option as typed, with its stream specifier, as in
    // -dump_attachment:t. An option at the very end that wants a value gets a refusal of its own,
    // so that a bare -i is not taken for something complete.
    expect_rows("ffmpeg", {
        {{"-filter_script", "{owned}", "{fresh}"}, "FFmpeg option -filter_script is not allowed"},
        {{"-filter_complex_script", "{owned}", "{fresh}"}, "FFmpeg option -filter_complex_script is not allowed"},
        {{"-/vf", "{owned}", "{fresh}"}, "FFmpeg option -/vf is not allowed"},
        {{"-/filter_complex", "{owned}", "{fresh}"}, "FFmpeg option -/filter_complex is not allowed"},
        {{"-dump_attachment:t", "{fresh}", "-i", "{owned}"}, "FFmpeg option -dump_attachment:t is not allowed"},
        {{"-attach", "{owned}", "{fresh}"}, "FFmpeg option -attach is not allowed"},
        {{"-vstats_file", "{fresh}", "{fresh}"}, "FFmpeg option -vstats_file is not allowed"},
        {{"-progress", "http://127.0.0.1:9/", "{fresh}"}, "FFmpeg option -progress is not allowed"},
        {{"-report", "{fresh}"}, "FFmpeg option -report is not allowed"},
        {{"-sdp_file", "{fresh}", "{fresh}"}, "FFmpeg option -sdp_file is not allowed"},
        {{"-protocol_whitelist", "file,http", "-i", "{owned}"}, "FFmpeg option -protocol_whitelist is not allowed"},
        {{"-safe", "0", "-i", "{owned}"}, "FFmpeg option -safe is not allowed"},
        {{"-two_pass", "{fresh}"}, "FFmpeg option -two_pass is not allowed"},
        {{"--", "{fresh}"}, "FFmpeg option -- is not allowed"},
        {{"-i"}, "FFmpeg option -i needs a value"},
        {{"-c:v"}, "FFmpeg option -c:v needs a value"},
    });
}

// Reading and writing follow different rules. An input may be an owned temporary file or a file in
// the scope, while an output, a pass log or an x265 statistics file has to be an owned temporary
// one. So {scope} passes after -i in the rows further up but is refused here as an output.
TEST(ToolArguments, FfmpegInputsAndOutputsKeepToTheirPlaces) {
    // In the first row both paths are wrong and the input is named, since arguments are judged
    // from left to right. The spelling of a path is judged before its place:
    // {scopedir}/../../../etc/passwd is refused for its "..", not for lying outside. A file:
    // prefix is taken off first, so file:/etc/passwd is reported as /etc/passwd. Format names are
    // refused in capitals too, and a list such as mp4,tee is refused and quoted as a whole.
    expect_rows("ffmpeg", {
        // The fault as found: a system file copied out, a file outside overwritten.
        {{"-i", "/etc/passwd", "-f", "data", "{outside}.copy"}, "FFmpeg input is outside the permitted scope: /etc/passwd"},
        {{"-i", "{owned}", "-f", "data", "{outside}.copy"},
         "FFmpeg output is not a temporary file of the converter: {outside}.copy"},
        {{"-i", "{owned}", "-y", "{outside}"}, "FFmpeg output is not a temporary file of the converter: {outside}"},
        // A file the user opened is an input, never a place a tool writes.
        {{"-i", "{owned}", "{scope}"}, "FFmpeg output is not a temporary file of the converter: {scope}"},
        {{"-i", "{link}", "{fresh}"}, "FFmpeg input is outside the permitted scope: {link}"},
        // An owned name is no pass: a link planted under it leads out and is refused both ways.
        {{"-i", "{ownedlink}", "{fresh}"}, "FFmpeg input is outside the permitted scope: {ownedlink}"},
        {{"-i", "{owned}", "-y", "{ownedlink}"}, "FFmpeg output is not a temporary file of the converter: {ownedlink}"},
        {{"-i", "{scopedir}/../../../etc/passwd", "{fresh}"},
         "FFmpeg input must be written without \".\", \"..\" or \"//\": {scopedir}/../../../etc/passwd"},
        // Judged clean, "dir/.." is still opened through whatever "dir" links to.
        {{"-i", "{scopedir}/sub/../in.wav", "{fresh}"}, "FFmpeg input must be written without \".\", \"..\" or \"//\": {scopedir}/sub/../in.wav"},
        {{"-i", "{scopedir}/./in.wav", "{fresh}"}, "FFmpeg input must be written without \".\", \"..\" or \"//\": {scopedir}/./in.wav"},
        {{"-i", "{scopedir}//in.wav", "{fresh}"}, "FFmpeg input must be written without \".\", \"..\" or \"//\": {scopedir}//in.wav"},
        {{"-i", "{owned}/../../etc/passwd", "{fresh}"},
         "FFmpeg input must be written without \".\", \"..\" or \"//\": {owned}/../../etc/passwd"},
        {{"-i", "{owned}", "-passlogfile", "{outside}", "{fresh}"},
         "FFmpeg option -passlogfile is not a temporary file of the converter: {outside}"},
        {{"-i", "{owned}", "-x265-stats", "{scope}", "{fresh}"},
         "FFmpeg option -x265-stats is not a temporary file of the converter: {scope}"},
        // Protocols: only file:, then checked like a path.
        {{"-i", "file:/etc/passwd", "{fresh}"}, "FFmpeg input is outside the permitted scope: /etc/passwd"},
        {{"-i", "concat:{owned}|/etc/passwd", "{fresh}"},
         "FFmpeg input must be an absolute path or a file: address: concat:{owned}|/etc/passwd"},
        {{"-i", "subfile,,start,0,end,0,,:{owned}", "{fresh}"},
         "FFmpeg input must be an absolute path or a file: address: subfile,,start,0,end,0,,:{owned}"},
        {{"-i", "http://127.0.0.1:9/a.mp3", "{fresh}"},
         "FFmpeg input must be an absolute path or a file: address: http://127.0.0.1:9/a.mp3"},
        {{"-i", "pipe:0", "{fresh}"}, "FFmpeg input must be an absolute path or a file: address: pipe:0"},
        {{"-i", "-", "{fresh}"}, "FFmpeg input must be an absolute path or a file: address: -"},
        {{"-i", "relative.wav", "{fresh}"}, "FFmpeg input must be an absolute path or a file: address: relative.wav"},
        {{"-i", "{owned}", "tee:{fresh}|/tmp/x"}, "FFmpeg output must be an absolute path or a file: address: tee:{fresh}|/tmp/x"},
        {{"-i", "{owned}", "pipe:1"}, "FFmpeg output must be an absolute path or a file: address: pipe:1"},
        {{"-i", "{owned}", "file:{outside}"}, "FFmpeg output is not a temporary file of the converter: {outside}"},
        {{"-i", "{owned}", "out.mp3"}, "FFmpeg output must be an absolute path or a file: address: out.mp3"},
        // Formats that open other files, devices or the network.
        {{"-f", "concat", "-i", "{owned}", "{fresh}"}, "FFmpeg format concat is not allowed"},
        {{"-f", "CONCAT", "-i", "{owned}", "{fresh}"}, "FFmpeg format CONCAT is not allowed"},
        {{"-f", "hls", "-i", "{owned}", "{fresh}"}, "FFmpeg format hls is not allowed"},
        {{"-f", "x11grab", "-i", "{owned}", "{fresh}"}, "FFmpeg format x11grab is not allowed"},
        {{"-i", "{owned}", "-f", "tee", "{fresh}"}, "FFmpeg format tee is not allowed"},
        {{"-i", "{owned}", "-f", "segment", "{fresh}"}, "FFmpeg format segment is not allowed"},
        {{"-i", "{owned}", "-f", "mp4,tee", "{fresh}"}, "FFmpeg format mp4,tee is not allowed"},
    });
}

// A graph reaches the check through -vf, -af, -lavfi, -filter_complex or an input under -f lavfi,
// and the same rules hold for each. The check takes it apart into labels, filter names and
// options, undoes quotes and escapes, and only then judges the values. That is why a quoted path,
// \/etc\/passwd and the named instance movie@x all end in the same refusal for /etc/passwd.
TEST(ToolArguments, FfmpegFilterGraphsOpenOnlyPermittedFiles) {
    expect_rows("ffmpeg", {
        {{"-vf", "movie=/etc/passwd", "{fresh}"}, "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-f", "lavfi", "-i", "movie=/etc/passwd", "{fresh}"},
         "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-f", "lavfi", "-i", "amovie=filename=/etc/passwd", "{fresh}"},
         "FFmpeg filter amovie option filename is outside the permitted scope: /etc/passwd"},
        {{"-lavfi", "movie='/etc/passwd'[v]", "{fresh}"},
         "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-vf", "movie=\\/etc\\/passwd", "{fresh}"}, "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-vf", "null,  movie@x = /etc/passwd", "{fresh}"},
         "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-vf", "[in]scale=2:2[a];[a]movie=/etc/passwd[b]", "{fresh}"},
         "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
        {{"-vf", "movie=relative.mp4", "{fresh}"},
         "FFmpeg filter movie option filename must be an absolute path or a file: address: relative.mp4"},
        // One escape per level: the graph's, then the option list's.
        {{"-vf", "movie=http\\\\\\://127.0.0.1/x", "{fresh}"},
         "FFmpeg filter movie option filename must be an absolute path or a file: address: http://127.0.0.1/x"},
        {{"-vf", "movie={owned}:f=concat", "{fresh}"}, "FFmpeg format concat is not allowed"},
        {{"-vf", "movie={owned}", "{fresh}"}, ""},
        {{"-vf", "movie={scope}:loop=2", "{fresh}"}, ""},
        {{"-vf", "subtitles={outside}", "{fresh}"}, "FFmpeg filter subtitles option filename is outside the permitted scope: {outside}"},
        {{"-vf", "subtitles=f={owned}:fontsdir=/usr/share/fonts", "{fresh}"},
         "FFmpeg filter subtitles option fontsdir is outside the permitted scope: /usr/share/fonts"},
        {{"-vf", "ass='{link}'", "{fresh}"}, "FFmpeg filter ass option filename is outside the permitted scope: {link}"},
        {{"-vf", "drawtext=textfile=/etc/passwd", "{fresh}"},
         "FFmpeg filter drawtext option textfile is outside the permitted scope: /etc/passwd"},
        {{"-vf", "drawtext=/etc/passwd", "{fresh}"}, "FFmpeg filter drawtext option fontfile is outside the permitted scope: /etc/passwd"},
        {{"-vf", "drawtext=fontfile=fonts/a.ttf", "{fresh}"},
         "FFmpeg filter drawtext option fontfile must be an absolute path or a file: address: fonts/a.ttf"},
        {{"-vf", "drawtext={owned}:b", "{fresh}"}, "FFmpeg filter drawtext takes its options by name here"},
        {{"-vf", "lut3d=file=/etc/passwd", "{fresh}"}, "FFmpeg filter lut3d option file is outside the permitted scope: /etc/passwd"},
        {{"-vf", "curves=psfile=/etc/passwd", "{fresh}"}, "FFmpeg filter curves option psfile is outside the permitted scope: /etc/passwd"},
        {{"-vf", "curves=plot={fresh}", "{fresh}"}, "FFmpeg filter curves may not write a file (plot)"},
        {{"-vf", "curves=vintage:x", "{fresh}"}, "FFmpeg filter curves takes its options by name here"},
        {{"-lavfi", "[0:v][1:v]psnr=stats_file={fresh}", "{fresh}"}, "FFmpeg filter psnr may not write a file (stats_file)"},
        {{"-lavfi", "[0:v][1:v]ssim=f={fresh}", "{fresh}"}, "FFmpeg filter ssim may not write a file (f)"},
        {{"-af", "ametadata=mode=print:file={fresh}", "{fresh}"}, "FFmpeg filter ametadata may not write a file (file)"},
        {{"-vf", "sendcmd=f={owned}", "{fresh}"}, "FFmpeg filter sendcmd is not allowed"},
        {{"-af", "asendcmd=c='0 volume volume 2'", "{fresh}"}, "FFmpeg filter asendcmd is not allowed"},
        {{"-af", "azmq", "{fresh}"}, "FFmpeg filter azmq is not allowed"},
        {{"-vf", "frei0r=distort0r", "{fresh}"}, "FFmpeg filter frei0r is not allowed"},
        {{"-af", "ladspa=file=amp", "{fresh}"}, "FFmpeg filter ladspa is not allowed"},
        {{"-vf", "libvmaf=log_path={fresh}", "{fresh}"}, "FFmpeg filter libvmaf is not allowed"},
        {{"-vf", "vidstabdetect", "{fresh}"}, "FFmpeg filter vidstabdetect is not allowed"},
        // Filters this table does not list are still checked by the option names and values.
        {{"-vf", "newfilter=model_path=/etc/passwd", "{fresh}"},
         "FFmpeg filter newfilter option model_path is outside the permitted scope: /etc/passwd"},
        {{"-vf", "newfilter=model_path=weights.bin:fontsdir=fonts", "{fresh}"},
         "FFmpeg filter newfilter option model_path must be an absolute path or a file: address: weights.bin"},
        {{"-vf", "newfilter=size=2:stats_file=log.txt", "{fresh}"},
         "FFmpeg filter newfilter option stats_file must be an absolute path or a file: address: log.txt"},
        {{"-vf", "newfilter=/etc/passwd", "{fresh}"}, "FFmpeg filter newfilter option #0 is outside the permitted scope: /etc/passwd"},
        {{"-vf", "newfilter=src=file\\\\\\:/etc/passwd", "{fresh}"},
         "FFmpeg filter newfilter option src is outside the permitted scope: /etc/passwd"},
        {{"-vf", "drawtext=/textfile=/etc/passwd", "{fresh}"}, "FFmpeg filter drawtext may not load option /textfile from a file"},
        // Graphs FFmpeg itself cannot read are not passed on to it.
        {{"-vf", "scale=2:2]x", "{fresh}"}, "FFmpeg filter graph cannot be read: scale=2:2]x"},
        {{"-vf", "scale=2:2,", "{fresh}"}, "FFmpeg filter graph cannot be read: scale=2:2,"},
        {{"-vf", "[in", "{fresh}"}, "FFmpeg filter graph has an unterminated label"},
        {{"-vf", "=x", "{fresh}"}, "FFmpeg filter graph has a filter without a name"},
        {{"-vf", "drawtext=text=a:b", "{fresh}"}, "FFmpeg filter drawtext has a value without an option name after named options"},
        // x265 parameters that read or write files.
        {{"-x265-params", "csv={fresh}", "{fresh}"}, "FFmpeg x265 parameter csv is not allowed"},
        {{"-x265-params", "crf=20:analysis_save={fresh}", "{fresh}"}, "FFmpeg x265 parameter analysis-save is not allowed"},
        {{"-x265-params", "no-qpfile=/x", "{fresh}"}, "FFmpeg x265 parameter qpfile is not allowed"},
    });
}

// The last argument that is not an option is the output and the ones before it are inputs, so
// {scope} passes in front and is refused at the end. Around a path the check sets aside a coder
// prefix and a frame choice: png:{owned}[0] is judged as the coder png and the path {owned}.
TEST(ToolArguments, ImageMagick) {
    expect_rows("magick", {
        {{"{scope}[0]", "-resize", "50%", "-quality", "90", "+repage", "-define", "webp:lossless=true", "{fresh}"}, ""},
        {{"png:{owned}", "-flatten", "-background", "white", "jpg:{fresh}"}, ""},
        // The shapes the page's ImageMagick driver writes.
        {{"gif:{scope}", "-coalesce", "-delete", "0-1,3--1", "-resize", "48x48", "-background", "none", "-gravity", "center",
          "-extent", "48x48", "{fresh}"}, ""},
        {{"-density", "300", "-define", "dng:no-auto-bright=true", "{owned}[2]", "+repage", "-crop", "10x20+3+4", "+repage",
          "-contrast-stretch", "0.15%x0.15%", "+dither", "-colors", "128", "-alpha", "remove", "-alpha", "off", "-layers",
          "Optimize", "-type", "TrueColorAlpha", "{fresh}"}, ""},
        {{"png:{owned}[0]", "-resize", "64x32^", "-gravity", "center", "-extent", "64x32", "+gravity", "+repage", "-background",
          "none", "-gravity", "northwest", "-extent", "%[fx:ceil(w/2)*2]x%[h]", "{fresh}"}, ""},
        {{"jpeg:{owned}", "-delete"}, "ImageMagick option -delete needs a value"},
        {{"@{owned}", "{fresh}"}, "ImageMagick argument @{owned} reads a file list and is not allowed"},
        {{"msl:{owned}", "{fresh}"}, "ImageMagick coder msl: is not allowed"},
        {{"ephemeral:{owned}", "{fresh}"}, "ImageMagick coder ephemeral: is not allowed"},
        {{"MVG:{owned}", "{fresh}"}, "ImageMagick coder MVG: is not allowed"},
        {{"text:@{owned}", "{fresh}"}, "ImageMagick coder text: is not allowed"},
        {{"label:@/etc/passwd", "{fresh}"}, "ImageMagick coder label: is not allowed"},
        {{"caption:@/etc/passwd", "{fresh}"}, "ImageMagick coder caption: is not allowed"},
        {{"url:http://127.0.0.1/a.png", "{fresh}"}, "ImageMagick coder url: is not allowed"},
        {{"https://127.0.0.1/a.png", "{fresh}"}, "ImageMagick coder https: is not allowed"},
        {{"ftp://127.0.0.1/a.png", "{fresh}"}, "ImageMagick coder ftp: is not allowed"},
        {{"|cat /etc/passwd", "{fresh}"}, "ImageMagick argument |cat /etc/passwd runs a program and is not allowed"},
        {{"{owned}", "-comment", "@/etc/passwd", "{fresh}"}, "ImageMagick option -comment may not read a file (@/etc/passwd)"},
        {{"{owned}", "-write", "{outside}", "{fresh}"}, "ImageMagick option -write is not allowed"},
        {{"{owned}", "-script", "{owned}", "{fresh}"}, "ImageMagick option -script is not allowed"},
        {{"{outside}", "{fresh}"}, "ImageMagick input is outside the permitted scope: {outside}"},
        {{"{link}", "{fresh}"}, "ImageMagick input is outside the permitted scope: {link}"},
        {{"{owned}", "{scope}"}, "ImageMagick output is not a temporary file of the converter: {scope}"},
        {{"{owned}", "png:{outside}"}, "ImageMagick output is not a temporary file of the converter: {outside}"},
        {{"{owned}", "-resize"}, "ImageMagick option -resize needs a value"},
        // Defines: the drivers' keys with values of their kind; other keys may name files.
        {{"{owned}", "-define", "icon:auto-resize=256,128,64,48,32,16", "{fresh}"}, ""},
        {{"{owned}", "-define", "WEBP:Exact=TRUE", "{fresh}"}, ""},
        {{"{owned}", "-define", "jpeg:q-table={outside}", "{fresh}"}, "ImageMagick define jpeg:q-table is not allowed"},
        {{"{owned}", "-define", "registry:temporary-path={outside}", "{fresh}"},
         "ImageMagick define registry:temporary-path is not allowed"},
        {{"{owned}", "-define", "webp:lossless=/etc/passwd", "{fresh}"}, "ImageMagick define webp:lossless may not be /etc/passwd"},
        {{"{owned}", "-define", "dng:no-auto-bright", "{fresh}"}, "ImageMagick define dng:no-auto-bright may not be empty"},
        {{"{owned}", "-define", "icon:auto-resize=256,,16", "{fresh}"}, "ImageMagick define icon:auto-resize may not be 256,,16"},
        {{"{owned}", "-define", "icon:auto-resize=16,", "{fresh}"}, "ImageMagick define icon:auto-resize may not be 16,"},
    });
}

// A value may follow as the next argument or after "=", and both forms are judged alike. Long
// options have to be spelled out in full: Pandoc accepts a shortened name, so --out={outside}
// would otherwise reach it as --output without having been checked as an output. The joined form
// -o{outside} is refused for the same reason.
TEST(ToolArguments, Pandoc) {
    // The resource path is split at each colon and its folders are judged one by one, so
    // {scopedir}:/etc is refused for /etc alone. A highlight style may be a bare name such as
    // tango, but a value that is a path is checked like an input. The PDF engine has to be a plain
    // known name, which rules out ./xelatex although xelatex passes. The media folder is written
    // to and so must be owned; {fresh}.d passes although nothing exists there yet, while a link
    // under an owned name does not.
    expect_rows("pandoc", {
        {{"{scope}", "-f", "markdown", "-t", "html", "--standalone", "--toc-depth=2", "-o", "{fresh}"}, ""},
        {{"{owned}", "--pdf-engine=xelatex", "--highlight-style", "tango", "--resource-path={scopedir}:{owneddir}", "--output={fresh}"}, ""},
        {{"{owned}", "--lua-filter", "{owned}", "-o", "{fresh}"}, "Pandoc option --lua-filter is not allowed"},
        {{"{owned}", "--filter=/bin/sh", "-o", "{fresh}"}, "Pandoc option --filter is not allowed"},
        {{"{owned}", "--out={outside}"}, "Pandoc option --out is not allowed"},
        {{"{owned}", "-o{outside}"}, "Pandoc option -o{outside} is not allowed"},
        {{"{owned}", "--o", "{fresh}"}, "Pandoc option --o is not allowed"},
        {{"{owned}", "-standalone"}, "Pandoc option -standalone is not allowed"},
        {{"{owned}", "--include-in-header=/etc/passwd"}, "Pandoc option --include-in-header is not allowed"},
        {{"{owned}", "--pdf-engine=/bin/sh"}, "Pandoc PDF engine /bin/sh is not allowed"},
        {{"{owned}", "--pdf-engine", "./xelatex"}, "Pandoc PDF engine ./xelatex is not allowed"},
        {{"{owned}", "--highlight-style=/etc/passwd"}, "Pandoc option --highlight-style is outside the permitted scope: /etc/passwd"},
        {{"{owned}", "--resource-path={scopedir}:/etc"}, "Pandoc resource folder is outside the permitted scope: /etc"},
        {{"{owned}", "--mathjax=http://127.0.0.1/m.js"}, "Pandoc option --mathjax takes no value"},
        {{"{owned}", "-o", "{outside}"}, "Pandoc output is not a temporary file of the converter: {outside}"},
        {{"{owned}", "-o", "{scope}"}, "Pandoc output is not a temporary file of the converter: {scope}"},
        {{"/etc/passwd", "-o", "{fresh}"}, "Pandoc input is outside the permitted scope: /etc/passwd"},
        {{"{owned}", "-o"}, "Pandoc option -o needs a value"},
        {{"{owned}", "--", "{fresh}"}, "Pandoc option -- is not allowed"},
        {{"--version"}, ""},
        {{"--version=2"}, "Pandoc option --version takes no value"},
        {{"{owned}", "--extract-media={fresh}.d", "-o", "{fresh}"}, ""},
        {{"{owned}", "--extract-media", "{owneddir}", "-o", "{fresh}"}, ""},
        {{"{owned}", "--extract-media={scopedir}", "-o", "{fresh}"}, "Pandoc media folder is not a temporary file of the converter: {scopedir}"},
        {{"{owned}", "--extract-media=media", "-o", "{fresh}"}, "Pandoc media folder must be an absolute path: media"},
        {{"{owned}", "--extract-media={ownedlink}", "-o", "{fresh}"}, "Pandoc media folder is not a temporary file of the converter: {ownedlink}"},
        {{"{owned}", "--extract-media"}, "Pandoc option --extract-media needs a value"},
    });
}

// LibreOffice writes into both its profile folder and its output folder, so both have to be owned
// temporary folders, while the document may also come from the scope. Of the -env: settings only
// UserInstallation is accepted; another one is refused and quoted with its value.
TEST(ToolArguments, LibreOffice) {
    // Documents must be absolute paths, which keeps out macro: and vnd.sun.star.script: addresses
    // that LibreOffice would take as something to run. The profile address is decoded before it is
    // judged, so %2e%2e counts as ".." and the refusal shows the decoded path. An unlisted long
    // option is reported without its value, as with --accept, and a switch such as --headless may
    // not be given one.
    expect_rows("libreoffice", {
        {{"-env:UserInstallation=file://{owneddir}", "--headless", "--norestore", "--nolockcheck", "--invisible",
          "--convert-to", "pdf:writer_pdf_Export", "--outdir", "{owneddir}", "{scope}"}, ""},
        {{"--headless", "--infilter=Text (encoded):UTF8", "--convert-to=docx", "--outdir={owneddir}", "{owned}"}, ""},
        {{"--headless", "--outdir", "{scopedir}", "{owned}"}, "LibreOffice output folder is not a temporary file of the converter: {scopedir}"},
        {{"-env:UserInstallation=file:///home", "{owned}"}, "LibreOffice profile folder is not a temporary file of the converter: /home"},
        {{"-env:UserInstallation=file://{owneddir}/%2e%2e/x", "{owned}"},
         "LibreOffice profile folder must be written without \".\", \"..\" or \"//\": {owneddir}/../x"},
        {{"-env:UNO_PATH=/tmp", "{owned}"}, "LibreOffice option -env:UNO_PATH=/tmp is not allowed"},
        {{"--headless", "macro:///Standard.Module1.Run"}, "LibreOffice input must be an absolute path: macro:///Standard.Module1.Run"},
        {{"--headless", "vnd.sun.star.script:x"}, "LibreOffice input must be an absolute path: vnd.sun.star.script:x"},
        {{"--accept=socket,host=0,port=2002;urp;", "{owned}"}, "LibreOffice option --accept is not allowed"},
        {{"-headless", "{owned}"}, "LibreOffice option -headless is not allowed"},
        {{"--headless=1", "{owned}"}, "LibreOffice option --headless takes no value"},
        {{"{outside}"}, "LibreOffice input is outside the permitted scope: {outside}"},
        {{"--convert-to"}, "LibreOffice option --convert-to needs a value"},
    });
}

// The page writes the profile folder as a file address with each path
// segment URI-encoded, the way LibreOffice reads it; the check decodes it and
// judges the folder LibreOffice will open.
std::string encode_segments(const std::string& path) {
    // Together with ASCII letters and digits, these are the characters JavaScript's
    // encodeURIComponent leaves as they are. The slash is let through separately below, since the
    // segments are encoded and the separators between them are not.
    static const std::string bare = "-_.!~*'()";
    std::string out;
    // Taken as unsigned, so a byte above 7F prints as two hex digits. As a signed char, C3 would
    // be widened to a negative int and give FFFFFFC3.
    for (unsigned char c : path) {
        if (c == '/' || g_ascii_isalnum(c) || bare.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the closing zero byte.
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Covers the whole path of a profile address: encoded as the page does it, decoded by the check,
// then judged by spelling and by place. The folder names are chosen so that decoding too little,
// too much or twice ends in a different path.
TEST(ToolArguments, LibreOfficeProfileAddressIsDecodedStrictly) {
    // A temporary folder with a space, a non-ASCII letter and a literal "%41":
    // decoding must give "%41" back, never "A".
    engine_support::TempDir root;
    fs::path temp = root.path / "Temp dir \xc3\xa9 %41";
    fs::create_directory(temp);
    // This is the folder that "%41" would lead to if it were decoded once too often. It really
    // exists, so the matching row is refused for being a foreign folder and not for a missing one.
    fs::create_directory(root.path / "Temp dir \xc3\xa9 A");
    // Points TMPDIR at the odd folder until the test ends. It is declared after `root`, so TMPDIR
    // is put back before the folder tree goes.
    struct TmpdirFor {
        std::optional<std::string> saved;
        explicit TmpdirFor(const fs::path& dir) {
            if (const char* old = getenv("TMPDIR")) saved = old;
            setenv("TMPDIR", dir.c_str(), 1);
        }
        ~TmpdirFor() { saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR"); }
    } tmpdir(temp);
    // Comes after TMPDIR is set, so that this file and the profile folder below are both made
    // under the odd folder name and count as owned there.
    std::string owned = temp_files::write_temp_file("x", std::string("docx")).value();
    std::string profile = temp_files::new_owned_path("profile");
    fs::create_directory(profile);
    // Each blank becomes %20, the accented letter %C3%A9 and the percent sign %25, so the literal
    // "%41" travels as "%2541" and a single decoding gives "%41" back.
    std::string encoded = encode_segments(profile);
    std::string root_encoded = encode_segments(root.path.string());
    const std::string flag = "-env:UserInstallation=file://";
    struct Case {
        const char* name;
        std::string address;  // after "file://"
        std::string refusal;  // empty: passes
    };
    // The three sentences stand for three steps in order: the address must decode, the decoded
    // path must be spelled plainly, and it must be an owned temporary folder. The first quotes the
    // address as it was sent, the other two the decoded path, so the expected text also shows how
    // far a row got.
    const std::string bad = "LibreOffice profile folder is not a valid file address: ";
    const std::string foreign = "LibreOffice profile folder is not a temporary file of the converter: ";
    const std::string unclean = "LibreOffice profile folder must be written without \".\", \"..\" or \"//\": ";
    // An escaped slash is refused outright instead of being decoded, since it would add a
    // separator the segments did not have. %C3 alone is a lead byte without its second byte, and
    // %C0%AF is a two-byte spelling of "/" that UTF-8 forbids. Two escaped ".." decode well and
    // fail only at the spelling step. The lower-case row appends the generated folder name without
    // encoding it, which holds as long as that name needs no escapes.
    const Case cases[] = {
        {"encoded_owned_folder", encoded, ""},
        {"lower_case_escapes", root_encoded + "/Temp%20dir%20%c3%a9%20%2541/" + fs::path(profile).filename().string(), ""},
        {"bare_space_is_not_encoded", profile, bad + profile},
        {"literal_percent_decodes_elsewhere", root_encoded + "/Temp%20dir%20%C3%A9%20%41/x", foreign + root.path.string() + "/Temp dir \xc3\xa9 A/x"},
        {"dotdot_escaped_leaves_the_folder", encoded + "/%2E%2E/%2E%2E/x", unclean + profile + "/../../x"},
        {"escape_cut_short", encoded + "%2", bad + encoded + "%2"},
        {"escape_at_end", encoded + "%", bad + encoded + "%"},
        {"escape_not_hex", encoded + "%G1", bad + encoded + "%G1"},
        {"escaped_nul", encoded + "%00x", bad + encoded + "%00x"},
        {"escaped_slash", encoded + "%2F..%2F..", bad + encoded + "%2F..%2F.."},
        {"lone_utf8_lead_byte", encoded + "%C3", bad + encoded + "%C3"},
        {"overlong_utf8", encoded + "%C0%AF", bad + encoded + "%C0%AF"},
        {"fragment_mark", encoded + "#x", bad + encoded + "#x"},
        {"query_mark", encoded + "?x", bad + encoded + "?x"},
        {"outside_the_temporary_folder", "/home", foreign + "/home"},
    };
    for (const auto& row : cases) {
        // The switch and the document are both acceptable, so the profile address is the only
        // thing a refusal can be about.
        auto result = check_tool_arguments("libreoffice", {flag + row.address, "--headless", owned});
        if (row.refusal.empty())
            EXPECT_TRUE(result) << row.name << ": " << result.error();
        else if (!result)
            EXPECT_EQ(result.error(), row.refusal) << row.name;
        else
            ADD_FAILURE() << row.name << " passed; expected: " << row.refusal;
    }
}

TEST(ToolArguments, TexAndUnknownTools) {
    // TeX passes with an empty list while "sh" with an empty list does not, so the name of the
    // tool is judged even when there is nothing else to check.
    EXPECT_TRUE(check_tool_arguments("tex", {}));
    EXPECT_EQ(check_tool_arguments("tex", {"-shell-escape"}).error(), "TeX argument -shell-escape is not allowed");
    EXPECT_EQ(check_tool_arguments("sh", {}).error(), "Unknown tool: sh");
}

// The page's filter and this check read one table; every name the page lets
// through must pass here too (or the conversion breaks natively), except the
// page's own markers listed as "pageOnly", which never reach a tool.
TEST(ToolArguments, EveryPageNamePassesNativelyExceptThePageOnlyOnes) {
    // Filled when the configuration text cannot be parsed. The test stops right after in that
    // case, because at() on something that is not an object would throw.
    std::string error;
    auto table = shell::parse_json(shell::assets::config_file("tool_arguments.json"), &error);
    ASSERT_TRUE(table.is_object()) << error;
    // A list of names is stored as one text with white space between them. Reading with >> takes
    // runs of blanks and line breaks as one separator, so the table may be wrapped freely.
    auto words = [](const shell::Json& text) {
        std::vector<std::string> out;
        std::istringstream in(text.get<std::string>());
        for (std::string word; in >> word;) out.push_back(word);
        return out;
    };
    // The key in the table and the tool id the check knows differ for ImageMagick: "imagemagick"
    // in one, "magick" in the other.
    const std::pair<const char*, const char*> tools[] = {
        {"ffmpeg", "ffmpeg"}, {"imagemagick", "magick"}, {"pandoc", "pandoc"}, {"libreoffice", "libreoffice"}};
    for (const auto& [key, tool] : tools) {
        const auto& row = table.at(key);
        auto page_only = words(row.at("pageOnly"));
        auto page = words(row.at("page"));
        // Without this, an empty or nearly empty list would let the loop below pass without having
        // compared anything.
        ASSERT_GT(page.size(), 5u) << key;
        for (const auto& name : page) {
            // The table holds names without their dashes. FFmpeg and ImageMagick put one dash
            // before each name; for the other two tools that is so only for a single letter, so
            // "o" becomes "-o" and "output" becomes "--output".
            std::string spelled = std::string(key) == "ffmpeg" || std::string(key) == "imagemagick" || name.size() == 1
                                      ? "-" + name
                                      : "--" + name;
            // The option is sent alone, without a value. One that wants a value is therefore
            // refused too, but with "needs a value", which must not count here: only the sentence
            // " is not allowed" means that the name itself is unknown to the check.
            auto result = check_tool_arguments(tool, {spelled});
            bool refused = !result && result.error().find(" is not allowed") != std::string::npos;
            bool listed = std::find(page_only.begin(), page_only.end(), name) != page_only.end();
            // Compares in both directions. A name the page lets through but the native check
            // refuses fails the test, and so does a name listed as page-only that the native check
            // would accept.
            EXPECT_EQ(refused, listed) << key << " " << spelled << ": " << (result ? "passes" : result.error());
        }
    }
}
