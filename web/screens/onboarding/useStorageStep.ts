import { useCallback, useEffect, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { authenticateGithubPat, getActiveStorageConnection, getIcloudPlatformStatus, listGithubRepositories } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type { GitHubRepo, StorageConnection } from '../../bridge/types';
import { useOptionalAuth } from '../../context/AuthContext';
import { githubDeviceFlow, type DeviceFlowEndings, type DeviceFlowSnapshot } from '../storage/githubDeviceFlow';
import { PLATFORM_NOT_SUPPORTED } from '../storage/storageText';
import type { RepositoryMode, StagedStorage } from './onboardingModel';

export const DEFAULT_REPOSITORY_NAME = 'quillset-context';

// The wizard's device sign-in ends back at its sign-in button, with its own wording.
const ONBOARDING_ENDINGS: DeviceFlowEndings = {
  denied: 'Authorization was denied on GitHub.',
  expired: 'The device code expired. Please try again.',
  clearCode: true,
  pollFailedLog: 'Device flow polling error:',
};

const signedInText = (login: string | undefined) => `Authenticated successfully as @${login || 'user'}!`;

export type SignInMode = 'device' | 'pat';

export interface StorageStepState extends StagedStorage {
  icloudStatus: string | undefined;
  signInMode: SignInMode;
  token: string;
  flow: DeviceFlowSnapshot;
  authenticating: boolean;
  stepError: string | null;
  stepSuccess: string | null;
  repositories: GitHubRepo[];
  loadingRepos: boolean;
}

export interface StorageStep extends StorageStepState {
  selectProvider: (provider: string) => void;
  setSignInMode: (mode: SignInMode) => void;
  setToken: (token: string) => void;
  setRepoMode: (mode: RepositoryMode) => void;
  setNewRepoName: (name: string) => void;
  setSelectedRepo: (name: string) => void;
  /** The connection a finish changed becomes the step's own. */
  setConnection: (connection: StorageConnection) => void;
  startDeviceSignIn: () => void;
  submitToken: () => Promise<void>;
  /** Checks of the wizard's Continue; false keeps the wizard on this step. */
  checkContinue: () => boolean;
}

/** The storage step's state, owned by the wizard so that it survives moving between steps. */
export function useStorageStep(): StorageStep {
  const auth = useOptionalAuth();
  const notifyAuthSuccess = auth?.notifyAuthSuccess;
  const [provider, setProvider] = useState('github');
  const [icloudStatus, setIcloudStatus] = useState<string | undefined>(undefined);
  const [ownConnection, setOwnConnection] = useState<StorageConnection | null>(() => auth?.connection ?? null);
  const [signInMode, setSignInMode] = useState<SignInMode>('device');
  const [token, setToken] = useState('');
  const [flow, setFlow] = useState<DeviceFlowSnapshot>(githubDeviceFlow.state);
  const [authenticating, setAuthenticating] = useState(false);
  const [stepError, setStepError] = useState<string | null>(null);
  const [stepSuccess, setStepSuccess] = useState<string | null>(null);
  const [repositories, setRepositories] = useState<GitHubRepo[]>([]);
  const [loadingRepos, setLoadingRepos] = useState(false);
  const [repoMode, setRepoMode] = useState<RepositoryMode>('create');
  const [newRepoName, setNewRepoName] = useState(DEFAULT_REPOSITORY_NAME);
  const [selectedRepo, setSelectedRepo] = useState('');
  const loadingRef = useRef(false);
  const loadedFor = useRef(new Set<string>());
  // Moves on when the user picks a repository: the starting point read since no longer picks one.
  const repositoryChoices = useAnswerGuard();
  const chooseRepository = (name: string) => {
    repositoryChoices.moveOn();
    setSelectedRepo(name);
  };

  const connection = ownConnection ?? auth?.connection ?? null;

  const loadRepositories = useCallback(async (target: StorageConnection) => {
    loadingRef.current = true;
    loadedFor.current.add(target.id);
    setLoadingRepos(true);
    try {
      const list = await listGithubRepositories(target.id);
      setRepositories(list);
      setSelectedRepo((current) => current || list[0]?.full_name || '');
    } catch (error) {
      console.error('Failed to list GitHub repos for onboarding:', getErrorMessage(error));
    } finally {
      loadingRef.current = false;
      setLoadingRepos(false);
    }
  }, []);

  // The starting point is read again whenever the provider changes: an active connection wins over local-only.
  useEffect(() => {
    let live = true;
    const untouched = repositoryChoices.since();
    void (async () => {
      try {
        const platform = await getIcloudPlatformStatus(null);
        if (!live) return;
        setIcloudStatus(platform.status);
        if (platform.status === PLATFORM_NOT_SUPPORTED && provider === 'icloud_drive') setProvider('github');
      } catch {
        // the previous status stands
      }
      try {
        const active = await getActiveStorageConnection();
        if (!live || !active) return;
        setOwnConnection(active);
        setProvider(active.providerType);
        if (active.destinationPath && untouched()) setSelectedRepo(active.destinationPath);
        if (active.providerType === 'github') void loadRepositories(active);
      } catch {
        // the previous connection stands
      }
    })();
    return () => {
      live = false;
    };
  }, [provider, loadRepositories, repositoryChoices]);

  useEffect(() => {
    if (connection?.providerType === 'github' && !loadedFor.current.has(connection.id) && !loadingRef.current) void loadRepositories(connection);
  }, [connection, loadRepositories]);

  useEffect(
    () =>
      githubDeviceFlow.subscribe({
        onChange: setFlow,
        onError: setStepError,
      }),
    [],
  );

  const adopt = useCallback(
    (signedIn: StorageConnection, login: string | undefined) => {
      setOwnConnection(signedIn);
      notifyAuthSuccess?.(signedIn);
      setStepSuccess(signedInText(login));
      void loadRepositories(signedIn);
    },
    [notifyAuthSuccess, loadRepositories],
  );

  const startDeviceSignIn = () => {
    setStepError(null);
    setStepSuccess(null);
    // The flow outlives the wizard: a late completion still reaches the connection context.
    void githubDeviceFlow.start({
      setBusy: setAuthenticating,
      complete: async (signedIn, login) => adopt(signedIn, login),
      endings: ONBOARDING_ENDINGS,
    });
  };

  const submitToken = async () => {
    const trimmed = token.trim();
    if (!trimmed) {
      setStepError('Please enter a valid GitHub Personal Access Token.');
      return;
    }
    setAuthenticating(true);
    setStepError(null);
    setStepSuccess(null);
    try {
      const result = await authenticateGithubPat(trimmed);
      if (result.connection) {
        setToken('');
        adopt(result.connection, result.user?.login);
      } else {
        setStepError('Failed to complete GitHub authentication.');
      }
    } catch (error) {
      setStepError(getErrorMessage(error));
    } finally {
      setAuthenticating(false);
    }
  };

  const checkContinue = () => {
    if (provider !== 'github' || !connection) return true;
    if (repoMode === 'create') {
      if (newRepoName.trim() === '') {
        setStepError('Please enter a repository name.');
        return false;
      }
      return true;
    }
    if (!selectedRepo && repositories.length > 0) setSelectedRepo(repositories[0].full_name);
    return true;
  };

  return {
    provider,
    connection,
    repoMode,
    newRepoName,
    selectedRepo,
    icloudStatus,
    signInMode,
    token,
    flow,
    authenticating,
    stepError,
    stepSuccess,
    repositories,
    loadingRepos,
    selectProvider: (next) => {
      setProvider(next);
      setStepError(null);
      setStepSuccess(null);
    },
    setSignInMode,
    setToken,
    setRepoMode: (mode) => {
      setRepoMode(mode);
      if (mode === 'select' && connection) void loadRepositories(connection);
    },
    setNewRepoName,
    setSelectedRepo: chooseRepository,
    setConnection: setOwnConnection,
    startDeviceSignIn,
    submitToken,
    checkContinue,
  };
}
