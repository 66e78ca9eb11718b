import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import tailwindcss from '@tailwindcss/vite';

// The CMake project version is the one source of the version; CMake hands it over as
// APP_VERSION, and a standalone build reads it from the top-level CMakeLists.txt.
function appVersion(): string {
  const fromEnv = process.env.APP_VERSION?.trim();
  if (fromEnv) return fromEnv;
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /project\(\s*quillset\s+VERSION\s+([0-9][0-9.]*)/i.exec(cmake);
  if (!match) throw new Error('No project version in CMakeLists.txt and no APP_VERSION given');
  return match[1];
}

export default defineConfig({
  plugins: [tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(appVersion()),
    // Only the preview suite's build sets it; the page the program embeds never holds answers back.
    __ANSWER_DELAY_SWITCH__: JSON.stringify(process.env.QUILLSET_WEB_ANSWER_DELAY_SWITCH === '1'),
  },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: process.env.QUILLSET_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      // The component library marks its modules "use client"; that means nothing in this bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./test/setup.ts'],
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules', 'dist', 'e2e'],
    css: false,
    // Fake timers keep the tests exact; this only guards a machine under heavy load.
    testTimeout: 30_000,
    poolOptions: { forks: { maxForks: 3, minForks: 1 }, threads: { maxThreads: 3, minThreads: 1 } },
  },
});
