// Error output of Debian 12's FFmpeg 5.1 for the probe's own argument list
// (see probe_arguments), captured once from files made with lavfi sources.
// Kept as FFmpeg printed it: changing a byte here changes what is tested.
#pragma once

namespace ffmpeg51 {

// an MP4 with H.264 video and stereo AAC audio
inline constexpr const char* kMp4H264Aac = R"ff(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'mp4aac.mp4':
  Metadata:
    major_brand     : isom
    minor_version   : 512
    compatible_brands: isomiso2avc1mp41
    encoder         : Lavf59.27.100
  Duration: 00:00:01.00, start: 0.000000, bitrate: 206 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240 [SAR 1:1 DAR 4:3], 58 kb/s, 25 fps, 25 tbr, 12800 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
      encoder         : Lavc59.37.100 libx264
  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 127 kb/s (default)
    Metadata:
      handler_name    : SoundHandler
      vendor_id       : [0][0][0][0]
Stream mapping:
  Stream #0:1 -> #0:0 (aac (native) -> pcm_s16le (native))
  Stream #0:0 -> #0:1 (h264 (native) -> wrapped_avframe (native))
Output #0, null, to 'pipe:':
  Metadata:
    major_brand     : isom
    minor_version   : 512
    compatible_brands: isomiso2avc1mp41
    encoder         : Lavf59.27.100
  Stream #0:0(eng): Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s (default)
    Metadata:
      handler_name    : SoundHandler
      vendor_id       : [0][0][0][0]
      encoder         : Lavc59.37.100 pcm_s16le
  Stream #0:1(und): Video: wrapped_avframe, yuv420p(progressive), 320x240 [SAR 1:1 DAR 4:3], q=2-31, 200 kb/s, 25 fps, 25 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
      encoder         : Lavc59.37.100 wrapped_avframe
frame=1
fps=0.00
stream_0_1_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=618667
out_time_ms=618667
out_time=00:00:00.618667
dup_frames=0
drop_frames=0
speed=40.5x
progress=continue
frame=   25 fps=0.0 q=-0.0 Lsize=N/A time=00:00:01.00 bitrate=N/A speed=40.5x    
frame=25
fps=0.00
stream_0_1_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=1002667
out_time_ms=1002667
out_time=00:00:01.002667
dup_frames=0
drop_frames=0
speed=40.5x
progress=end
video:12kB audio:188kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// a 5.1 16-bit PCM WAV
inline constexpr const char* kWavSurround51 = R"ff(Input #0, wav, from 'surround.wav':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:01.00, bitrate: 4608 kb/s
  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, 5.1, s16, 4608 kb/s
Stream mapping:
  Stream #0:0 -> #0:0 (pcm_s16le (native) -> pcm_s16le (native))
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 5.1, s16, 4608 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_s16le
bitrate=N/A
total_size=N/A
out_time_us=7104
out_time_ms=7104
out_time=00:00:00.007104
dup_frames=0
drop_frames=0
speed=7.1e+03x
progress=continue
size=N/A time=00:00:01.00 bitrate=N/A speed= 158x    
bitrate=N/A
total_size=N/A
out_time_us=1000000
out_time_ms=1000000
out_time=00:00:01.000000
dup_frames=0
drop_frames=0
speed= 158x
progress=end
video:0kB audio:562kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// a stereo 24-bit PCM WAV
inline constexpr const char* kWavPcm24 = R"ff(Input #0, wav, from 'pcm24.wav':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:01.00, bitrate: 2117 kb/s
  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s32 (24 bit), 2116 kb/s
Stream mapping:
  Stream #0:0 -> #0:0 (pcm_s24le (native) -> pcm_s16le (native))
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo, s16, 1411 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_s16le
bitrate=N/A
total_size=N/A
out_time_us=15465
out_time_ms=15465
out_time=00:00:00.015465
dup_frames=0
drop_frames=0
speed=N/A
progress=continue
size=N/A time=00:00:01.00 bitrate=N/A speed= 214x    
bitrate=N/A
total_size=N/A
out_time_us=1000000
out_time_ms=1000000
out_time=00:00:01.000000
dup_frames=0
drop_frames=0
speed= 214x
progress=end
video:0kB audio:172kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// a VP9 WebM without alpha
inline constexpr const char* kWebmVp9 = R"ff(Input #0, matroska,webm, from 'vp9.webm':
  Metadata:
    ENCODER         : Lavf59.27.100
  Duration: 00:00:01.00, start: 0.000000, bitrate: 17 kb/s
  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 64x48, SAR 1:1 DAR 4:3, 10 fps, 10 tbr, 1k tbn
    Metadata:
      ENCODER         : Lavc59.37.100 libvpx-vp9
      DURATION        : 00:00:01.000000000
Stream mapping:
  Stream #0:0 -> #0:0 (vp9 (native) -> wrapped_avframe (native))
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Video: wrapped_avframe, yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], q=2-31, 200 kb/s, 10 fps, 10 tbn
    Metadata:
      DURATION        : 00:00:01.000000000
      encoder         : Lavc59.37.100 wrapped_avframe
frame=1
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=100000
out_time_ms=100000
out_time=00:00:00.100000
dup_frames=0
drop_frames=0
speed=  26x
progress=continue
frame=   10 fps=0.0 q=-0.0 Lsize=N/A time=00:00:01.00 bitrate=N/A speed= 134x    
frame=10
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=1000000
out_time_ms=1000000
out_time=00:00:01.000000
dup_frames=0
drop_frames=0
speed= 134x
progress=end
video:5kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// a VP9 WebM with alpha_mode 1, read by FFmpeg's own VP9 decoder
inline constexpr const char* kWebmVp9AlphaBuiltinDecoder = R"ff(Input #0, matroska,webm, from 'alpha.webm':
  Metadata:
    ENCODER         : Lavf59.27.100
  Duration: 00:00:01.00, start: 0.000000, bitrate: 14 kb/s
  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 64x64, SAR 1:1 DAR 1:1, 25 fps, 25 tbr, 1k tbn
    Metadata:
      alpha_mode      : 1
      ENCODER         : Lavc59.37.100 libvpx-vp9
      DURATION        : 00:00:01.000000000
Stream mapping:
  Stream #0:0 -> #0:0 (vp9 (native) -> wrapped_avframe (native))
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Video: wrapped_avframe, yuv420p(tv, progressive), 64x64 [SAR 1:1 DAR 1:1], q=2-31, 200 kb/s, 25 fps, 25 tbn
    Metadata:
      alpha_mode      : 1
      DURATION        : 00:00:01.000000000
      encoder         : Lavc59.37.100 wrapped_avframe
frame=1
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=40000
out_time_ms=40000
out_time=00:00:00.040000
dup_frames=0
drop_frames=0
speed=6.97x
progress=continue
frame=   25 fps=0.0 q=-0.0 Lsize=N/A time=00:00:01.00 bitrate=N/A speed=78.2x    
frame=25
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=1000000
out_time_ms=1000000
out_time=00:00:01.000000
dup_frames=0
drop_frames=0
speed=78.2x
progress=end
video:12kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// the same WebM with "-c:v libvpx-vp9" before "-i"
inline constexpr const char* kWebmVp9AlphaLibvpxDecoder = R"ff([libvpx-vp9 @ 0x55ae6e878340] v1.12.0
    Last message repeated 1 times
Input #0, matroska,webm, from 'alpha.webm':
  Metadata:
    ENCODER         : Lavf59.27.100
  Duration: 00:00:01.00, start: 0.000000, bitrate: 14 kb/s
  Stream #0:0: Video: vp9 (Profile 0), yuva420p(tv, progressive), 64x64, SAR 1:1 DAR 1:1, 25 fps, 25 tbr, 1k tbn
    Metadata:
      alpha_mode      : 1
      ENCODER         : Lavc59.37.100 libvpx-vp9
      DURATION        : 00:00:01.000000000
[libvpx-vp9 @ 0x55ae6e87ab40] v1.12.0
Stream mapping:
  Stream #0:0 -> #0:0 (vp9 (libvpx-vp9) -> wrapped_avframe (native))
[libvpx-vp9 @ 0x55ae6e87ab40] v1.12.0
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Video: wrapped_avframe, yuva420p(tv, progressive), 64x64 [SAR 1:1 DAR 1:1], q=2-31, 200 kb/s, 25 fps, 25 tbn
    Metadata:
      alpha_mode      : 1
      DURATION        : 00:00:01.000000000
      encoder         : Lavc59.37.100 wrapped_avframe
frame=1
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=40000
out_time_ms=40000
out_time=00:00:00.040000
dup_frames=0
drop_frames=0
speed=N/A
progress=continue
frame=   25 fps=0.0 q=-0.0 Lsize=N/A time=00:00:01.00 bitrate=N/A speed= 204x    
frame=25
fps=0.00
stream_0_0_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=1000000
out_time_ms=1000000
out_time=00:00:01.000000
dup_frames=0
drop_frames=0
speed= 204x
progress=end
video:12kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// an MPEG transport stream with MPEG-2 video and MP2 audio, opened with "-f mpegts"
inline constexpr const char* kTsMpeg2Mp2 = R"ff(Input #0, mpegts, from 'both.ts':
  Duration: 00:00:02.01, start: 1.489089, bitrate: 481 kb/s
  Program 1 
    Metadata:
      service_name    : Service01
      service_provider: FFmpeg
  Stream #0:0[0x100]: Video: mpeg2video (Main) ([2][0][0][0] / 0x0002), yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], 10 fps, 10 tbr, 90k tbn
    Side data:
      cpb: bitrate max/min/avg: 0/0/0 buffer size: 49152 vbv_delay: N/A
  Stream #0:1[0x101]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, mono, fltp, 384 kb/s
Stream mapping:
  Stream #0:1 -> #0:0 (mp2 (native) -> pcm_s16le (native))
  Stream #0:0 -> #0:1 (mpeg2video (native) -> wrapped_avframe (native))
[mpeg2video @ 0x56147a41d200] too many threads/slices (4), reducing to 3
Output #0, null, to 'pipe:':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_s16le
  Stream #0:1: Video: wrapped_avframe, yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], q=2-31, 200 kb/s, 10 fps, 10 tbn
    Metadata:
      encoder         : Lavc59.37.100 wrapped_avframe
frame=1
fps=0.00
stream_0_1_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=208980
out_time_ms=208980
out_time=00:00:00.208980
dup_frames=0
drop_frames=0
speed=47.7x
progress=continue
frame=   20 fps=0.0 q=-0.0 Lsize=N/A time=00:00:02.01 bitrate=N/A speed= 136x    
frame=20
fps=0.00
stream_0_1_q=-0.0
bitrate=N/A
total_size=N/A
out_time_us=2011429
out_time_ms=2011429
out_time=00:00:02.011429
dup_frames=0
drop_frames=0
speed= 136x
progress=end
video:9kB audio:173kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
)ff";

// a Matroska file holding one SubRip stream (FFmpeg exits 1)
inline constexpr const char* kMkvSubtitleOnly = R"ff(Input #0, matroska,webm, from 'subs.mkv':
  Metadata:
    ENCODER         : Lavf59.27.100
  Duration: 00:00:01.00, bitrate: 4 kb/s
  Stream #0:0: Subtitle: subrip
    Metadata:
      ENCODER         : Lavc59.37.100 srt
      DURATION        : 00:00:01.000000000
Output #0, null, to 'pipe:':
Output file #0 does not contain any stream
)ff";

}  // namespace ffmpeg51
