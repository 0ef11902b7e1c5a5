export default {
  title: "Aide"
};
