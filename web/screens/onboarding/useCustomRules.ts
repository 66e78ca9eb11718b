import { useState } from 'react';
import { pickProjectDirectory, pickProjectFile } from '../../bridge/commands';
import {
  checkCustomRulePath,
  writeCustomTrackingRules,
  type CustomRuleType,
  type CustomTrackingRule,
} from '../shared/customTrackingRules';
import { errorText } from '../shared/errorText';
import { ruleInputFromBrowse } from './onboardingModel';

export interface CustomRulesEditor {
  rules: CustomTrackingRule[];
  ruleType: CustomRuleType;
  input: string;
  error: string | null;
  setRuleType: (type: CustomRuleType) => void;
  setInput: (text: string) => void;
  add: () => void;
  remove: (id: string) => void;
  browse: (projectPath: string) => Promise<void>;
}

/** The custom tracking rules of this device; every change is stored at once. */
export function useCustomRules(initial: CustomTrackingRule[]): CustomRulesEditor {
  const [rules, setRules] = useState(initial);
  const [ruleType, setRuleType] = useState<CustomRuleType>('file');
  const [input, setInputText] = useState('');
  const [error, setError] = useState<string | null>(null);

  const store = (next: CustomTrackingRule[]) => {
    setRules(next);
    writeCustomTrackingRules(next);
  };

  return {
    rules,
    ruleType,
    input,
    error,
    setRuleType,
    setInput: (text) => {
      setInputText(text);
      setError(null);
    },
    add: () => {
      const checked = checkCustomRulePath(input, rules);
      if ('error' in checked) {
        setError(checked.error);
        return;
      }
      store([...rules, { id: `rule-${Date.now()}`, type: ruleType, path: checked.path }]);
      setInputText('');
      setError(null);
    },
    remove: (id) => store(rules.filter((rule) => rule.id !== id)),
    browse: async (projectPath) => {
      const start = projectPath.trim() || null;
      try {
        const chosen = ruleType === 'file' ? await pickProjectFile(start) : await pickProjectDirectory(start);
        if (!chosen) return;
        setInputText(ruleInputFromBrowse(projectPath, chosen));
        setError(null);
      } catch (failure) {
        setError(errorText(failure, 'Failed to browse context path'));
      }
    },
  };
}
