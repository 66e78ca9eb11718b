import { AppThemeProvider } from '../theme/AppThemeProvider';

export function App() {
  return (
    <AppThemeProvider>
      <main aria-label="Quillset">Quillset</main>
    </AppThemeProvider>
  );
}
