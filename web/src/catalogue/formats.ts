// The format catalogue: every format the page knows, the pairs one conversion
// step can produce, the pairs that need a particular tool, and the suggestion
// data. Everything else in the page reads this module; nothing changes it at
// run time. Order matters: the route finder walks targets in stored order.

export type Format = string;

export interface FormatPair {
  readonly from: Format;
  readonly to: Format;
}

export const CATALOGUE_VERSION = "2.1.2";

// Each row: an input and its targets in stored order, space separated. The
// route finder depends on the order of the tables and of the targets.
const PAIR_LINES = {
  // 342 entries
  audio: [
    ["aac", "caf au wv mp3 m4a wav flac wma ogg rm tta ra mka aiff aif mkv sd2 opus aac"],
    ["m4a", "mp3 aac wav wma flac mka aiff aif ogg ra tta mkv rm wv au caf sd2 opus m4a"],
    ["mp3", "flac mp3 ogg m4a aac wav aiff aif wma ra mka mkv rm tta wv caf au sd2 opus"],
    ["wav", "mp3 aac m4a flac ogg wma aiff aif mka mkv rm ra tta au wv wav caf sd2 opus"],
    ["flac", "mp3 aac wma wav m4a ogg aiff aif ra mka tta mkv rm wv au caf opus flac"],
    ["ogg", "aac mp3 wav wma mka flac aiff aif ra tta wv mkv rm au caf m4a opus ogg"],
    ["wma", "mp3 aac wav flac mka aiff aif ogg tta ra mkv rm wv au caf m4a opus wma"],
    ["aiff", "mp3 aac flac wav m4a ogg wma mka ra mkv rm tta wv au caf sd2 opus aif"],
    ["aif", "mp3 aac flac wav m4a ogg wma mka ra mkv rm tta wv au caf sd2 opus aiff"],
    ["mka", "mp3 aac m4a wav flac ogg wma aiff aif ra mkv rm tta wv au caf opus mka"],
    ["ra", "wav aac mp3 flac wma ogg aiff aif mka mkv rm tta wv au m4a caf opus"],
    ["rm", "wav aac mp3 wma flac ogg aiff aif mka ra tta wv au m4a caf avi wmv flv mp4 mkv mov mpg mpeg asf webm m4v ts mts m2ts ogv vob gif f4v rm opus"],
    ["tta", "mp3 aac m4a wav flac ogg wma aiff aif mka ra mkv rm wv au caf opus"],
    ["wv", "mp3 aac m4a wav flac ogg wma aiff aif mka ra mkv rm tta au caf opus wv"],
    ["au", "mp3 aac m4a wav flac ogg wma aiff aif ra mka mkv rm tta wv caf sd2 opus"],
    ["caf", "mp3 aac wav m4a flac ogg wma aiff aif mka ra mkv rm tta wv au sd2 opus"],
    ["sd2", "wav m4a aiff aif caf au"],
    ["paf", "mp3 aac m4a wav flac ogg aiff aif caf au opus"],
    ["opus", "aac mp3 wav wma mka flac aiff aif ra tta wv mkv rm au caf m4a ogg opus"],
  ],
  // 651 entries
  video: [
    ["mp4", "mov webm avi wmv flv mpg mkv mpeg asf rm m4v ts m2ts ogv mts vob mp3 aac gif jpg jpeg png webp bmp tiff wav f4v wma flac ogg m4a mka aiff ra tta wv au caf mp4 opus"],
    ["avi", "wmv flv mp4 mov mkv mpg mpeg m4v asf webm rm ts mts m2ts ogv vob gif jpg jpeg png webp bmp tiff mp3 aac wav flac wma f4v ogg mka ra m4a aiff tta wv au caf avi opus"],
    ["mkv", "avi wmv flv mp4 mov mpg mpeg asf m4v rm webm ts mts ogv m2ts vob mp3 gif jpg jpeg png webp bmp tiff aac wav f4v flac wma ogg m4a mka ra aiff tta wv au caf mkv opus"],
    ["mov", "mp4 mkv wmv avi flv mpg mpeg asf rm m4v ts ogv webm m2ts mts vob mp3 aac gif jpg jpeg png webp bmp tiff wav f4v flac wma ogg m4a mka aiff tta ra wv au caf mov opus"],
    ["wmv", "avi flv mkv mov mp4 webm mpg mpeg asf m4v rm ts mts m2ts ogv vob mp3 gif aac wav flac wma ogg mka aiff f4v ra tta au wv m4a caf wmv opus"],
    ["flv", "avi wmv mkv mp4 mov mpg mpeg webm asf m4v rm ts mts m2ts ogv mp3 vob gif aac wav flac wma f4v ogg mka aiff ra tta m4a wv caf au flv opus"],
    ["webm", "avi wmv flv mpg mp4 mkv mov mpeg asf rm m4v ts ogv mts vob m2ts mp3 gif jpg jpeg png bmp tiff webp aac wav wma ogg f4v flac mka ra m4a tta aiff wv au caf webm opus"],
    ["m4v", "avi wmv mp4 flv mkv mov mpg mpeg asf rm ts ogv mts vob webm m2ts mp3 gif aac wav f4v flac wma ogg m4a mka tta ra aiff wv au caf m4v opus"],
    ["mpg", "avi wmv flv mp4 mkv mov mpeg asf rm m4v webm ts ogv mts m2ts vob mp3 aac gif wav flac f4v wma ogg m4a ra aiff tta wv au caf mka mpg opus"],
    ["mpeg", "avi wmv flv mp4 mkv mov mpg asf rm m4v webm ts ogv mts m2ts vob gif mp3 aac wav flac f4v wma ogg m4a mka ra aiff tta wv au caf mpeg opus"],
    ["asf", "avi wmv flv mp4 mkv mov mpg mpeg webm rm m4v ogv m2ts mts vob mp3 gif aac wav flac wma ogg mka aiff f4v ra tta m4a wv au caf ts asf opus"],
    ["ogv", "avi wmv flv mp4 mkv mov mpg mpeg asf rm ts mts m4v m2ts mp3 gif vob wav flac ogg wma f4v mka ra aiff tta wv m4a au caf webm aac ogv opus"],
    ["ts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v mts webm ogv vob m2ts mp3 gif aac wav flac wma f4v ogg m4a mka ra aiff tta wv au caf ts opus"],
    ["mts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v webm ogv vob m2ts mp3 aac gif wav f4v wma flac ogg mka m4a ra aiff tta wv au caf mts opus"],
    ["m2ts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v webm ogv mts vob gif mp3 aac wav flac wma ogg f4v mka m4a ra aiff tta wv au caf m2ts opus"],
    ["vob", "avi wmv flv mkv mp4 mov mpg mpeg asf m4v rm webm ts ogv mts gif m2ts mp3 aac wav f4v flac wma ogg mka m4a aiff ra tta wv au caf vob opus"],
    ["f4v", "avi wmv flv mkv mp4 mov mpg mpeg asf m4v rm webm ts mts ogv vob gif m2ts mp3 aac wav wma flac ogg mka m4a aiff tta ra au wv caf f4v opus"],
    ["gif", "avi wmv flv mpg mp4 mkv mov mpeg rm asf ts mts m2ts vob m4v f4v jpg jpeg png bmp tiff ico webp pcx tga gif"],
    ["rm", "rm"],
    ["png", "mp4 avi mkv mov wmv flv webm m4v mpg mpeg asf rm ogv ts mts m2ts vob f4v"],
  ],
  // 223 entries
  image: [
    ["jpg", "webp jpeg png gif bmp tiff ico pcx tga jpg avif icns pdf html svg svgz"],
    ["jpeg", "webp jpg png gif bmp tiff ico pcx tga jpeg avif icns pdf html svg svgz"],
    ["png", "webp jpg gif bmp jpeg tiff ico pcx tga png avif icns pdf html svg svgz"],
    ["heic", "jpg jpeg webp png gif bmp tiff ico pcx tga avif pdf"],
    ["webp", "jpg jpeg png gif bmp tiff webp ico pcx tga webp avif pdf html svg svgz"],
    ["bmp", "jpg jpeg png gif tiff webp ico pcx tga bmp avif pdf html"],
    ["tiff", "jpg jpeg png gif bmp webp ico pcx tga tiff avif pdf"],
    ["ico", "jpg jpeg png gif bmp tiff webp pcx tga ico avif pdf"],
    ["pcx", "jpeg jpg png gif tiff bmp webp ico tga pcx avif"],
    ["tga", "jpg jpeg png gif bmp tiff webp ico pcx tga avif pdf"],
    ["gif", "gif avif pdf html"],
    ["psd", "psd"],
    ["eps", "eps"],
    ["raw", "jpg jpeg png tiff webp bmp"],
    ["cr2", "jpg jpeg png tiff webp bmp"],
    ["cr3", "jpg jpeg png tiff webp bmp"],
    ["nef", "jpg jpeg png tiff webp bmp"],
    ["orf", "jpg jpeg png tiff webp bmp"],
    ["sr2", "jpg jpeg png tiff webp bmp"],
    ["arw", "jpg jpeg png tiff webp bmp"],
    ["dng", "jpg jpeg png tiff webp bmp"],
    ["rw2", "jpg jpeg png tiff webp bmp"],
    ["raf", "jpg jpeg png tiff webp bmp"],
    ["avif", "jpg jpeg png gif bmp tiff webp ico pcx tga avif"],
    ["svg", "jpg jpeg png webp svgz"],
    ["svgz", "svg jpg jpeg png webp"],
  ],
  // 1219 entries
  doc: [
    ["commonmark", "asciidoc asciidoctor commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock ipynb icml html jats_archiving jats jats_articleauthoring jats_publishing jira man markdown mmd phpextra md ms mediawiki muse markua opendocument native opml odt org plain txt pptx rst rtf texinfo textile slidy slideous dzslides revealjs tei xwiki zimwiki s5"],
    ["commonmark_x", "asciidoctor asciidoc docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt org opml opendocument plain rtf txt rst pptx texinfo slideous textile slidy dzslides s5 revealjs tei xwiki zimwiki"],
    ["docbook", "asciidoctor asciidoc commonmark commonmark_x docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock icml html jats ipynb jats_archiving jats_articleauthoring jats_publishing man markdown md mmd phpextra markua mediawiki ms muse native odt opml org opendocument txt plain pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki jira"],
    ["docx", "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md phpextra mmd markua mediawiki native ms muse opendocument opml org plain txt odt pptx rst rtf textile texinfo slidy slideous dzslides revealjs tei s5 zimwiki xwiki pdf"],
    ["dokuwiki", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd markua phpextra ms mediawiki muse native opendocument opml org odt plain txt rst pptx rtf texinfo slideous textile slidy dzslides revealjs s5 tei xwiki zimwiki"],
    ["pdf", "odt pptx md docx txt png pdf"],
    ["fb2", "asciidoctor asciidoc commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub2 gfm epub3 haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native odt opendocument plain opml org txt pptx rst rtf texinfo slidy textile slideous dzslides revealjs tei xwiki s5 zimwiki epub"],
    ["gfm", "asciidoctor asciidoc commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt opml opendocument org plain txt rst pptx texinfo rtf slideous textile slidy dzslides revealjs s5 tei xwiki zimwiki"],
    ["haddock", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 dokuwiki epub2 epub fb2 epub3 html gfm icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua ms mediawiki native muse odt opendocument opml org plain txt rst pptx rtf texinfo textile slideous slidy dzslides revealjs s5 xwiki tei zimwiki docx"],
    ["html", "asciidoc asciidoctor commonmark commonmark_x docbook docbook5 docbook4 dokuwiki docx epub epub2 epub3 fb2 haddock gfm icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native opml odt org opendocument plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs tei s5 xwiki zimwiki"],
    ["ipynb", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse opml native odt opendocument txt plain pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei zimwiki"],
    ["jats", "asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm icml html ipynb jats_archiving jats_articleauthoring jira man markdown md mmd phpextra markua mediawiki ms muse native odt opml opendocument plain org txt pptx texinfo textile slidy slideous revealjs tei xwiki zimwiki haddock"],
    ["jira", "asciidoc commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing man markdown md mmd phpextra markua mediawiki ms muse native odt opendocument opml org txt plain pptx rst rtf texinfo textile slideous slidy dzslides s5 revealjs tei xwiki zimwiki"],
    ["markdown", "asciidoctor asciidoc commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man md mmd phpextra markua mediawiki ms muse opml odt native opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki"],
    ["txt", "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown mmd phpextra markua mediawiki ms muse opml native odt opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki"],
    ["md", "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub3 epub2 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown mmd phpextra markua mediawiki ms muse opml native odt opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki pdf"],
    ["mediawiki", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats ipynb jats_articleauthoring jats_archiving jats_publishing jira man md markdown mmd markua phpextra ms muse native opml odt opendocument org txt plain rst pptx rtf texinfo textile slideous slidy s5 revealjs xwiki tei zimwiki"],
    ["man", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira markdown md mmd phpextra markua mediawiki ms muse native odt opendocument opml org plain txt rst pptx texinfo rtf textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki"],
    ["muse", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub3 epub2 gfm fb2 html haddock icml ipynb jats jats_archiving jats_publishing jats_articleauthoring jira man markdown md mmd phpextra markua ms mediawiki odt native opendocument opml org plain txt pptx rst rtf texinfo textile slideous slidy dzslides s5 tei zimwiki xwiki"],
    ["native", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md phpextra mmd mediawiki markua opml ms odt muse opendocument org plain txt rst rtf texinfo pptx textile dzslides slideous slidy revealjs s5 xwiki tei zimwiki"],
    ["odt", "docx pdf"],
    ["opml", "asciidoctor asciidoc commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt opendocument plain txt rtf pptx texinfo textile slideous dzslides s5 revealjs tei xwiki zimwiki"],
    ["org", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native opml odt opendocument plain txt pptx rst rtf textile texinfo slideous slidy dzslides s5 tei xwiki"],
    ["rtf", "asciidoc asciidoctor commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats jats_articleauthoring jats_archiving jats_publishing jira man markdown md mmd phpextra markua mediawiki muse ms native odt opml opendocument org txt plain pptx rst textile slideous revealjs slidy dzslides s5 tei xwiki zimwiki"],
    ["rst", "asciidoc asciidoctor commonmark commonmark_x docbook docbook5 docx dokuwiki epub epub2 gfm fb2 haddock html icml ipynb jats_archiving jats_publishing jats_articleauthoring jira man markdown md mmd phpextra markua mediawiki native ms odt opml opendocument org plain txt pptx rtf texinfo textile slidy slideous dzslides revealjs tei s5 zimwiki"],
    ["textile", "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd markua mediawiki ms native odt muse opml plain org txt rtf rst pptx texinfo slideous slidy dzslides revealjs s5 xwiki tei zimwiki"],
    ["csv", "xlsx ods"],
    ["xlsx", "csv ods"],
    ["ods", "csv xlsx"],
    ["epub", "pdf"],
    ["pptx", "pdf"],
    ["mht", "html"],
    ["mhtml", "html"],
  ],
  // 13 entries
  email: [
    ["eml", "html pdf png jpeg jpg txt"],
    ["msg", "html pdf png jpeg jpg txt eml"],
  ],
  // 15 entries
  comic: [
    ["cbz", "pdf cbt jpg png"],
    ["cbt", "pdf cbz jpg png"],
    ["cbr", "pdf cbz cbt jpg png"],
    ["pdf", "cbz cbt"],
  ],
  // 90 entries
  subtitle: [
    ["srt", "vtt ass ssa sbv txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv"],
    ["vtt", "srt ass ssa sbv txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv"],
    ["ass", "srt vtt ssa sbv txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv"],
    ["ssa", "srt vtt ass sbv txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv"],
    ["sbv", "srt vtt ass ssa txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv"],
  ],
} as const;

export type PairCategory = keyof typeof PAIR_LINES;

function expandLines(lines: ReadonlyArray<readonly [string, string]>): FormatPair[] {
  const out: FormatPair[] = [];
  for (const [from, targets] of lines) {
    for (const to of targets.split(" ")) out.push({ from, to });
  }
  return out;
}

/** Expands "a b > c d" groups into every from>to pair, froms outermost. */
function crossPairs(groups: ReadonlyArray<readonly [string, string]>): FormatPair[] {
  const out: FormatPair[] = [];
  for (const [froms, tos] of groups) {
    for (const from of froms.split(" ")) {
      for (const to of tos.split(" ")) out.push({ from, to });
    }
  }
  return out;
}

export type FromToMappings = Readonly<Record<PairCategory, readonly FormatPair[]>>;

const fromToMappings: FromToMappings = {
  audio: expandLines(PAIR_LINES.audio),
  video: expandLines(PAIR_LINES.video),
  image: expandLines(PAIR_LINES.image),
  doc: expandLines(PAIR_LINES.doc),
  email: expandLines(PAIR_LINES.email),
  comic: expandLines(PAIR_LINES.comic),
  subtitle: expandLines(PAIR_LINES.subtitle),
};

const words = (text: string): readonly string[] => text.split(" ");

const docFormats = words(
  "bib biblatex commonmark commonmark_x csv tsv docbook docx dokuwiki endnotexml epub epub3 epub2 fb2 gfm " +
    "haddock html ipynb jats jira json latex markdown md markdown_mmd markdown_phpextra markdown_strict " +
    "mediawiki man muse native odt opml org ris rtf rst t2t textile tikiwiki twiki vimwiki txt pdf csv xlsx ods pptx",
);

// Document keys that are not Pandoc's own format names.
const FORMAT_MAP_RENAMES: Readonly<Record<string, string>> = {
  txt: "markdown",
  md: "markdown",
  mmd: "markdown_mmd",
  phpextra: "markdown_phpextra",
  strict: "markdown_strict",
  bib: "bibtex",
  json: "csljson",
};

const FORMAT_MAP_KEYS = words(
  "txt md markdown mmd phpextra strict commonmark commonmark_x bib biblatex json csv tsv docbook docbook4 " +
    "docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving " +
    "jats_articleauthoring jats_publishing jira latex man markdown_mmd markdown_phpextra markdown_strict markua " +
    "mediawiki ms muse native odt opml opendocument org plain pptx ris rtf rst slideous slidy dzslides revealjs " +
    "s5 t2t tei textile tikiwiki texinfo twiki vimwiki xwiki zimwiki pdf asciidoc asciidoctor",
);

export const config = {
  fromToMappings,
  audioFormats: words("mp3 aac m4a wav flac ogg opus wma aiff aif mka ra rm tta wv au caf sd2 paf"),
  videoFormats: words("mp4 avi mkv mov wmv flv webm m4v mpg mpeg asf rm ogv ts mts m2ts vob f4v gif"),
  imageFormats: words(
    "jpg jpeg png gif bmp tiff webp svg svgz avif ico psd heic eps raw raf cr2 cr3 nef orf sr2 arw dng rw2 pcx tga icns",
  ),
  emailFormats: words("msg eml"),
  comicFormats: words("cbz cbt cbr"),
  subtitleFormats: words("srt vtt ass ssa sbv"),
  webArchiveFormats: words("mht mhtml"),
  docFormats,
  inDocs: docFormats,
  outDocs: words(
    "asciidoc asciidoctor beamer bib biblatex commonmark commonmark_x context csljson docbook docbook4 docbook5 " +
      "docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring " +
      "jats_publishing jira json latex man markdown md mmd phpextra markua mediawiki ms muse native odt opml " +
      "opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki " +
      "zimwiki pdf csv xlsx ods",
  ),
  formatMap: Object.fromEntries(
    FORMAT_MAP_KEYS.map((key) => [key, FORMAT_MAP_RENAMES[key] ?? key]),
  ) as Readonly<Record<string, string>>,
  libreOfficeFormats: crossPairs([
    ["pptx", "pdf"], ["docx", "pdf"], ["odt", "pdf"], ["odt", "docx"], ["docx", "odt"], ["csv", "pdf"],
    ["xlsx", "csv"], ["csv", "xlsx"], ["ods", "csv"], ["ods", "xlsx"], ["xlsx", "ods"], ["csv", "ods"],
    ["pdf", "odt"], ["pdf", "pptx"],
  ]),
  magickFormats: crossPairs([
    ["ico", "webp"],
    ["pdf", "jpg jpeg png gif tiff webp bmp"],
    ["heic", "jpg jpeg png gif tiff webp bmp"],
    ["webp", "gif"],
    ["png jpg jpeg bmp gif avif heic ico tga tiff webp", "ico"],
    ["png", "jpg"],
    ["avif bmp gif heic ico jpeg jpg png tga tiff webp", "pcx"],
    ["pcx", "avif bmp gif ico jpeg jpg pcx png tga tiff webp"],
    ["psd", "psd"],
    ["raw dng cr2 cr3 nef orf arw rw2 raf sr2", "jpg jpeg png tiff webp bmp"],
  ]),
  // Checked for transparency before converting.
  transparencyAwareFormats: crossPairs([["png", "jpg jpeg"]]),
  // macOS-only tools: kept so the catalogue's figures hold, hidden on Linux.
  iconutilFormats: crossPairs([["png jpg jpeg", "icns"]]),
  afconvertFormats: crossPairs([
    ["mp3 aac m4a wav aiff aif caf au", "sd2"],
    ["sd2", "m4a wav aiff aif caf au"],
  ]),
  version: CATALOGUE_VERSION,
} as const;

export type Catalogue = typeof config;

// Suggestion data, used only for ranking output formats.
export const RECOMMENDED_BY_CATEGORY = {
  image: words("jpg png webp avif pdf tiff gif ico"),
  video: words("mp4 mov webm gif mkv mp3 m4a avi"),
  audio: words("mp3 m4a wav flac aac ogg opus"),
  document: words("pdf docx txt md html epub odt rtf"),
  spreadsheet: words("xlsx csv ods pdf tsv"),
  presentation: words("pdf pptx png jpg"),
  email: words("pdf html txt png jpg"),
  comic: words("pdf cbz png jpg cbt"),
  subtitle: words("srt vtt ass ssa sbv txt docx pdf"),
} as const;

export type RecommendationCategory = keyof typeof RECOMMENDED_BY_CATEGORY;

export const RECOMMENDED_BY_INPUT: Readonly<Record<string, readonly string[]>> = {
  jpg: words("webp png avif pdf tiff gif ico"),
  jpeg: words("webp png avif pdf tiff gif ico"),
  gif: words("mp4 webm mov webp png jpg pdf"),
  svg: words("png pdf webp jpg svgz ico"),
  svgz: words("svg png pdf webp jpg ico"),
  ico: words("png webp jpg icns tiff"),
  icns: words("png ico webp jpg tiff"),
  aac: words("m4a mp3 wav flac ogg opus"),
  pdf: words("docx txt png md jpg pptx odt epub"),
  docx: words("pdf odt txt md html rtf epub"),
  odt: words("docx pdf txt md html rtf epub"),
  rtf: words("docx pdf txt odt md html"),
  mht: words("pdf html docx txt md epub odt"),
  mhtml: words("pdf html docx txt md epub odt"),
  cbr: words("cbz pdf png jpg cbt"),
  cbt: words("cbz pdf png jpg"),
};

export const FORMAT_EQUIVALENTS: Readonly<Record<string, string>> = { jpeg: "jpg", aif: "aiff" };

const SPREADSHEET_FORMATS = new Set(["xlsx", "ods", "csv", "tsv"]);

/** The suggestion list a format falls back to when it has no list of its own. */
export function recommendationCategory(format: string): RecommendationCategory {
  if (SPREADSHEET_FORMATS.has(format)) return "spreadsheet";
  if (format === "pptx") return "presentation";
  if (config.subtitleFormats.includes(format)) return "subtitle";
  if (config.emailFormats.includes(format)) return "email";
  if (config.comicFormats.includes(format)) return "comic";
  if (config.videoFormats.includes(format)) return "video";
  if (config.audioFormats.includes(format)) return "audio";
  if (config.imageFormats.includes(format)) return "image";
  return "document";
}

// Membership lookups. Rules test membership in these lists, never the table a
// pair came from, because memberships overlap (gif, rm, pdf, csv).
const asSet = (list: readonly string[]): ReadonlySet<string> => new Set(list);
const AUDIO = asSet(config.audioFormats);
const VIDEO = asSet(config.videoFormats);
const IMAGE = asSet(config.imageFormats);
const DOC = asSet(config.docFormats);
const OUT_DOC = asSet(config.outDocs);
const EMAIL = asSet(config.emailFormats);
const COMIC = asSet(config.comicFormats);
const SUBTITLE = asSet(config.subtitleFormats);
const WEB_ARCHIVE = asSet(config.webArchiveFormats);

export const isAudioFormat = (format: string): boolean => AUDIO.has(format);
export const isVideoFormat = (format: string): boolean => VIDEO.has(format);
export const isImageFormat = (format: string): boolean => IMAGE.has(format);
export const isDocFormat = (format: string): boolean => DOC.has(format);
export const isOutDocFormat = (format: string): boolean => OUT_DOC.has(format);
export const isEmailFormat = (format: string): boolean => EMAIL.has(format);
export const isComicFormat = (format: string): boolean => COMIC.has(format);
export const isSubtitleFormat = (format: string): boolean => SUBTITLE.has(format);
export const isWebArchiveFormat = (format: string): boolean => WEB_ARCHIVE.has(format);
/** An audio format that is not also a video format (rm is both). */
export const isPureAudioFormat = (format: string): boolean => AUDIO.has(format) && !VIDEO.has(format);
/** A video format that is neither audio (rm) nor image (gif). */
export const isPureVideoFormat = (format: string): boolean =>
  VIDEO.has(format) && !AUDIO.has(format) && !IMAGE.has(format);
export const RAW_CAMERA_FORMATS = asSet(words("dng cr2 cr3 nef arw orf raf rw2 sr2 raw"));

export const pairKey = (from: string, to: string): string => `${from}>${to}`;

function pairSet(pairs: readonly FormatPair[]): ReadonlySet<string> {
  return new Set(pairs.map((p) => pairKey(p.from, p.to)));
}

const CATALOGUE_PAIRS = pairSet(Object.values(fromToMappings).flat());
const MAGICK_PAIRS = pairSet(config.magickFormats);
const LIBREOFFICE_PAIRS = pairSet(config.libreOfficeFormats);
const TRANSPARENCY_PAIRS = pairSet(config.transparencyAwareFormats);
const ICONUTIL_PAIRS = pairSet(config.iconutilFormats);
const AFCONVERT_PAIRS = pairSet(config.afconvertFormats);

/** Whether one step of the shipped catalogue produces `to` from `from`. */
export const isCataloguePair = (from: string, to: string): boolean => CATALOGUE_PAIRS.has(pairKey(from, to));
export const isMagickPair = (from: string, to: string): boolean => MAGICK_PAIRS.has(pairKey(from, to));
export const isLibreOfficePair = (from: string, to: string): boolean => LIBREOFFICE_PAIRS.has(pairKey(from, to));
export const isTransparencyAwarePair = (from: string, to: string): boolean =>
  TRANSPARENCY_PAIRS.has(pairKey(from, to));
export const isIconutilPair = (from: string, to: string): boolean => ICONUTIL_PAIRS.has(pairKey(from, to));
export const isAfconvertPair = (from: string, to: string): boolean => AFCONVERT_PAIRS.has(pairKey(from, to));

const VECTOR_FORMATS = asSet(["svg", "svgz"]);
const VECTOR_RASTERS = asSet(["jpg", "jpeg", "png", "webp"]);

/** A pair the native vector converter handles: rendering or tracing SVG. */
export function isVectorPair(from: string, to: string): boolean {
  if (VECTOR_FORMATS.has(from)) return VECTOR_FORMATS.has(to) || VECTOR_RASTERS.has(to);
  return VECTOR_RASTERS.has(from) && VECTOR_FORMATS.has(to);
}

function targetsOf(pairs: readonly FormatPair[]): ReadonlySet<string> {
  return new Set(pairs.map((p) => p.to));
}

/** Targets of each pair table of the shipped catalogue. */
export const TABLE_TARGETS = {
  audio: targetsOf(fromToMappings.audio),
  video: targetsOf(fromToMappings.video),
  image: targetsOf(fromToMappings.image),
  doc: targetsOf(fromToMappings.doc),
} as const;

/** Every format that stands in a pair table, as input or output, in order of first appearance. */
export const CATALOGUE_FORMATS: readonly string[] = [
  ...new Set(Object.values(fromToMappings).flatMap((pairs) => pairs.flatMap((p) => [p.from, p.to]))),
];

/** Every target of a pair table, in order of first appearance over the tables. */
export const CATALOGUE_TARGETS: readonly string[] = [
  ...new Set(Object.values(fromToMappings).flatMap((pairs) => pairs.map((p) => p.to))),
];

/** Formats with an identity pair (re-encoding into the same format), sorted. */
export const IDENTITY_FORMATS: readonly string[] = [
  ...new Set(Object.values(fromToMappings).flatMap((pairs) => pairs.filter((p) => p.from === p.to).map((p) => p.from))),
].sort();
