const SUPPORTED_EXTENSIONS = new Set(
  'png jpg jpeg gif webp pdf txt md csv json js ts tsx jsx py rs sol java cpp c go rb php sh html css scss yaml yml toml xml'.split(
    ' ',
  ),
);

/** The part after the last dot, in lower case; a name without a dot counts whole. */
export function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

export function isSupportedFile(name: string): boolean {
  return SUPPORTED_EXTENSIONS.has(extensionOf(name));
}

/** The last component of an absolute path; a backslash belongs to the name. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
