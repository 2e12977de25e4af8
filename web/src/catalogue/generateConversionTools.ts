// Writes conversionTools.ts beside this file from the catalogue.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { buildConversionTools, conversionToolsSource } from "./toolMatrix";

const target = fileURLToPath(new URL("./conversionTools.ts", import.meta.url));
const matrix = buildConversionTools();
writeFileSync(target, conversionToolsSource(matrix));
const pairs = matrix.routes.reduce((sum, group) => sum + group.pairs.split(" ").length, 0);
console.log(`${target}: ${matrix.routes.length} groups, ${pairs} pairs`);
