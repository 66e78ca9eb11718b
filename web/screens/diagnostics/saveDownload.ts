/** Hands text to the web view as a file download; the desktop shell saves it in the download folder. */
export function saveTextAsDownload(text: string, fileName: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its own reference by the time the click returns a moment later.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
