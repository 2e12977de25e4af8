// Stands in for unpdf's own pdf.js build, which would ship a second pdf.js:
// markdownExtract always hands unpdf ours before pdf2md asks for one.
throw new Error("unpdf's bundled PDF.js is not shipped; define the PDF.js module first");
